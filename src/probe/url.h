// The local file name the download check gives what it fetches by URL.
#pragma once

#include <string>
#include <string_view>

namespace rz::probe {

// The last element of a "/"-separated path, trailing slashes ignored: "." for
// an empty path, "/" for one of slashes only.
std::string lastElement(std::string_view path);

}  // namespace rz::probe
