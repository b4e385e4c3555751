// Reading URLs given on the command line (the probe's --url, an endpoint): the
// one parser of the program, the parts a plain GET needs, and the host alone.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "util/error.h"

namespace rz::util {

struct ParsedUrl {
  std::string scheme;    // lower case; empty for a bare path
  std::string host;      // with the port when one is given
  std::string path;      // percent-decoded
  std::string rawQuery;  // as written, without "?"
};

// Lenient, as browsers are: a bare path parses. Refused: control characters, a
// leading ":", a colon in the first segment of a path without scheme, a bad
// port or bracket, a malformed percent escape in the path.
Result<ParsedUrl> ParseUrl(std::string_view url);

// name=value pairs of a query, decoded ("+" is a blank); a later name wins.
std::map<std::string, std::string> ParseQuery(std::string_view rawQuery);

// The host name without port ("::1" for http://[::1]:8080/). Errors: "url is
// empty"; those of ParseUrl; "can't get host name of %s, url must start with
// http:// or https://" when the URL has no host part (as in "host/path").
Result<std::string> GetHostFromUrl(std::string_view url);

}  // namespace rz::util
