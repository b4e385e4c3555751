// URLs given to the download check: whether a text reads as a URL at all, its
// parts for a plain GET, and the last element of a path for a local file name.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "util/error.h"

namespace rz::probe {

struct ParsedUrl {
  std::string scheme;    // lower case; empty for a bare path
  std::string host;      // with the port when one is given
  std::string path;      // percent-decoded
  std::string rawQuery;  // as written, without "?"
};

// Lenient, as browsers are: a bare path parses. Refused: control characters, a
// leading ":", a colon in the first segment of a path without scheme, a bad
// port or bracket, a malformed percent escape in the path.
Result<ParsedUrl> ParseUrl(std::string_view text);

// name=value pairs of a query, decoded ("+" is a blank); a later name wins.
std::map<std::string, std::string> ParseQuery(std::string_view rawQuery);

// The last element of a "/"-separated path, trailing slashes ignored: "." for
// an empty path, "/" for one of slashes only.
std::string lastElement(std::string_view path);

}  // namespace rz::probe
