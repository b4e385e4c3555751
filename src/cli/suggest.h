// The hint after a command-line error: the known word a mistyped one was most
// likely meant to be.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rz::cli {

// The candidate nearest to word by edit distance (letters swapped count as one
// edit, case is ignored), the first of equals; none when even the nearest
// needs more edits than a slip of the fingers explains.
std::optional<std::string> Nearest(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace rz::cli
