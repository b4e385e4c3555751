// The libcurl entry points of the HTTP exchange, loaded with the library the
// first time a request is sent instead of at start-up: libcurl brings some thirty
// shared libraries with it, and binding them was most of the start-up time of
// commands that send nothing (--version, --help, usage errors).
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace rz::sdk::http {

#define RZ_CURL_FUNCTIONS(X)                                                                                     \
  X(global_init) X(share_init) X(share_setopt) X(share_cleanup) X(multi_init) X(multi_setopt) X(multi_add_handle) \
  X(multi_remove_handle) X(multi_cleanup) X(multi_perform) X(multi_poll) X(multi_timeout) X(multi_info_read)       \
  X(easy_init) X(easy_reset) X(easy_setopt) X(easy_getinfo) X(easy_pause) X(easy_cleanup) X(easy_strerror) X(slist_append)     \
  X(slist_free_all)

// One member per function, named without the "curl_" prefix, typed as libcurl declares it.
struct CurlLibrary {
#define RZ_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
  RZ_CURL_FUNCTIONS(RZ_CURL_MEMBER)
#undef RZ_CURL_MEMBER
};

// Loads libcurl and its entry points once; later calls give the first outcome.
// The error names the library and the loader's reason. Thread-safe.
std::expected<const CurlLibrary*, std::string> LoadCurlLibrary();

// The loaded entry points. REQUIRES: LoadCurlLibrary() has succeeded.
const CurlLibrary& Curl();

}  // namespace rz::sdk::http
