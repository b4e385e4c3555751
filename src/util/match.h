// Wildcard matching of whole paths for the sync filters: classic globbing in
// which "*" and "?" also match path separators (one "*" reaches any depth),
// there is no escape character (a backslash is literal), and a broken pattern
// is reported only as far as matching actually reaches.
#pragma once

#include <string_view>

#include "util/error.h"

namespace rz::util {

// "syntax error in pattern"
const Error& ErrBadPattern();

// True when name as a whole fits pattern; ErrBadPattern for a malformed class
// (or "[" at the end of a chunk) that matching had to read.
Result<bool> Match(std::string_view pattern, std::string_view name);

}  // namespace rz::util
