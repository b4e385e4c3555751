// Reading the host out of a URL given on the command line (the probe's --url).
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace rz::util {

// The host name without port ("::1" for http://[::1]:8080/). Errors: "url is
// empty"; a malformed URL; "can't get host name of %s, url must start with
// http:// or https://" when the URL has no host part (as in "host/path").
Result<std::string> GetHostFromUrl(std::string_view url);

}  // namespace rz::util
