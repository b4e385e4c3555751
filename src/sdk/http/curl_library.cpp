/*
 * Fills one file-level table of libcurl entry points, either from the functions linked into the
 * program or by opening the shared library and looking up each name. LoadCurlLibrary binds once,
 * keeps the outcome and hands out the table. Curl returns the same table without checking, so its
 * pointers are only usable after a successful load.
 */
#include "sdk/http/curl_library.h"

#include <mutex>

#ifdef RZ_CURL_LINKED
#else
#include "platform/shared_library.h"
#endif

namespace rz::sdk::http {

namespace {

CurlLibrary library;

#ifdef RZ_CURL_LINKED
// Linked in (static builds): nothing to load.
std::expected<void, std::string> Bind() {
#define RZ_CURL_BIND(name) library.name = &::curl_##name;
  RZ_CURL_FUNCTIONS(RZ_CURL_BIND)
#undef RZ_CURL_BIND
  return {};
}
#else
// The name of the run-time library of the libcurl the program was built with.
constexpr const char* kLibraryName = "libcurl.so.4";

std::expected<void, std::string> Bind() {
  auto handle = platform::OpenSharedLibrary(kLibraryName);
  if (!handle) return std::unexpected("cannot load the HTTP library: " + handle.error());
#define RZ_CURL_BIND(name)                                                                          \
  library.name = reinterpret_cast<decltype(library.name)>(                                          \
      platform::SharedLibrarySymbol(*handle, "curl_" #name));                                       \
  if (library.name == nullptr)                                                                      \
    return std::unexpected(std::string("cannot load the HTTP library: ") + kLibraryName + " has no curl_" #name);
  RZ_CURL_FUNCTIONS(RZ_CURL_BIND)
#undef RZ_CURL_BIND
  return {};
}
#endif

}  // namespace

std::expected<const CurlLibrary*, std::string> LoadCurlLibrary() {
  // A function-local static is set up once even under concurrent callers, so Bind runs a single
  // time and a failure is returned again on every later call rather than retried.
  static const std::expected<void, std::string> bound = Bind();
  if (!bound) return std::unexpected(bound.error());
  return &library;
}

const CurlLibrary& Curl() { return library; }

}  // namespace rz::sdk::http
