// Small text helpers shared by the command layer and the configuration store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rz::util {

// The text without white space around it.
std::string_view TrimSpace(std::string_view text);

// The elements that hold more than white space, in order and untrimmed.
std::vector<std::string> FilterSpace(const std::vector<std::string>& list);

}  // namespace rz::util
