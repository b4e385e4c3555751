/*
 * Picks the path separator, system name and processor name when the code is built, from the
 * compiler's predefined macros; nothing is decided while the program runs.
 */
#include "platform/platform.h"

namespace rz::platform {

// The string is a static, so every call returns a reference to the same object.
const std::string& PathSeparator() {
#ifdef _WIN32
  static const std::string sep = "\\";
#else
  static const std::string sep = "/";
#endif
  return sep;
}

std::string OsName() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

std::string ArchName() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#else
  return "unknown";
#endif
}

}  // namespace rz::platform
