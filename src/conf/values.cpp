/*
 * Turns setting texts into values with strict rules shared by loader, providers and dialogue.
 * Yes/no words must match the table exactly, and an integer is sign plus digits only.
 */
#include "conf/values.h"

#include <charconv>

namespace rz::conf {

// Case-sensitive, whole-text match: "yes" and "YES" answer true, "Y" and " yes" nothing.
std::optional<bool> ParseYesNo(std::string_view text) {
  for (const auto& [word, value] : AOLLOWED_CONFIRM_OPTIONS) {
    if (word == text) return value;
  }
  return std::nullopt;
}

std::optional<int64_t> ParseDecimalInteger(std::string_view text) {
  std::string_view digits = text;
  // The sign is stripped only for the digit check; "+" or "-" alone leaves no digits and answers
  // nothing.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a minus sign but not a plus sign.
  if (text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value past 64 bits, such as "9223372036854775808", fails with out of range and answers
  // nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace rz::conf
