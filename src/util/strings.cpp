/*
 * Trims ASCII white space from both ends of a view without copying. FilterSpace uses that trim
 * only as a test and keeps each original, untrimmed element in order.
 */
#include "util/strings.h"

namespace rz::util {

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string> FilterSpace(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) {
    if (!TrimSpace(s).empty()) out.push_back(s);
  }
  return out;
}

}  // namespace rz::util
