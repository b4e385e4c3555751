// Shared libraries opened when first needed, so that commands which never use
// one (--version, --help) do not pay for loading it and all it depends on.
// A library stays open for the life of the process.
#pragma once

#include <expected>
#include <string>

namespace rz::platform {

// Opens the library by its file name as the system's loader finds it
// ("libcurl.so.4", "libcurl-x64.dll"); the error is the loader's own text.
std::expected<void*, std::string> OpenSharedLibrary(const std::string& name);

// The address of an exported symbol; null when the library has none by that name.
void* SharedLibrarySymbol(void* library, const char* name);

}  // namespace rz::platform
