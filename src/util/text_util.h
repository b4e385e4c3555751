// Small text helpers of the path functions: white-space trimming and splitting
// in the way the path rules are stated (ASCII white space, every separator
// splits, empty pieces kept).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rz::util::text {

inline constexpr std::string_view kSpace = " \t\n\v\f\r";

inline std::string_view TrimSpace(std::string_view s) {
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

inline bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

inline std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at; (at = s.find(sep, start)) != std::string_view::npos; start = at + sep.size()) {
    parts.push_back(s.substr(start, at - start));
  }
  parts.push_back(s.substr(start));
  return parts;
}

inline std::vector<std::string_view> SplitDroppingBlanks(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> kept;
  for (auto part : Split(s, sep)) {
    if (!IsBlank(part)) kept.push_back(part);
  }
  return kept;
}

inline std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (size_t at; (at = s.find(from, start)) != std::string_view::npos; start = at + from.size()) {
    out.append(s.substr(start, at - start)).append(to);
  }
  out.append(s.substr(start));
  return out;
}

}  // namespace rz::util::text
