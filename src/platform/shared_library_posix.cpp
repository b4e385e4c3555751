#include "platform/shared_library.h"

#include <dlfcn.h>

namespace rz::platform {

std::expected<void*, std::string> OpenSharedLibrary(const std::string& name) {
  // Symbols resolved as used: most of a large library's are never called.
  void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return std::unexpected(why != nullptr ? std::string(why) : name + ": cannot be loaded");
  }
  return handle;
}

void* SharedLibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

}  // namespace rz::platform
