/*
 * Loads a DLL by its UTF-8 name through LoadLibraryW and finds exports with GetProcAddress; the
 * module handle travels as the opaque void* the header uses.
 */
#include "platform/shared_library.h"

#include "platform/wide.h"

namespace rz::platform {

std::expected<void*, std::string> OpenSharedLibrary(const std::string& name) {
  HMODULE module = ::LoadLibraryW(Utf8ToWide(name).c_str());
  if (module == nullptr) return std::unexpected(name + ": " + SystemErrorText(::GetLastError()));
  return static_cast<void*>(module);
}

void* SharedLibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace rz::platform
