/*
 * Converts command-line text into a value written through the field a ValueTarget points at, and
 * gives a flag its usage placeholder and a fixed-list completer. The variant alternative set by
 * the last Bind call decides both the reported kind and how Set parses text, while switches go
 * through SetSwitch, which skips a null field.
 */
#include "cli/clauses.h"

#include <fmt/printf.h>

#include <cctype>
#include <charconv>

namespace rz::cli {

ValueKind ValueTarget::kind() const {
  // Indices follow the variant's alternatives in order, so index 0, the monostate of a target
  // never bound, reports Unbound.
  switch (target_.index()) {
    case 1: return ValueKind::Switch;
    case 2: return ValueKind::Text;
    case 3: return ValueKind::Integer;
    case 4: return ValueKind::TextList;
    default: return ValueKind::Unbound;
  }
}

rz::Error ValueTarget::Set(std::string_view text, std::string_view what) const {
  if (std::holds_alternative<bool*>(target_)) {
    // Only these exact words pass: "True" or "1" fail.
    if (text != "true" && text != "false") {
      return rz::Error::Message(fmt::sprintf("invalid value '%s' for %s: expected true or false", text, what));
    }
    SetSwitch(text == "true");
  } else if (auto* s = std::get_if<std::string*>(&target_)) {
    **s = std::string(text);
  } else if (auto* n = std::get_if<int64_t*>(&target_)) {
    int64_t parsed = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, parsed);
    // The whole text must be consumed: "12x" stops at "x" and fails, as do "", a leading "+" or
    // blank, and numbers outside int64_t range.
    if (text.empty() || ec != std::errc() || ptr != end) {
      return rz::Error::Message(fmt::sprintf("invalid value '%s' for %s: expected an integer", text, what));
    }
    **n = parsed;
  } else if (auto* l = std::get_if<std::vector<std::string>*>(&target_)) {
    (*l)->emplace_back(text);
  }
  return {};
}

void ValueTarget::SetSwitch(bool on) const {
  // A switch bound to no field is only read from the parsed line.
  if (auto* b = std::get_if<bool*>(&target_); b && *b) **b = on;
}

std::string Flag::placeholder() const {
  if (!placeholder_.empty()) return placeholder_;
  std::string upper = name_;
  // The cast through unsigned char keeps toupper defined for negative chars; "config" gives
  // "CONFIG".
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

Flag& Flag::Values(std::vector<std::string> values) {
  return Complete([values = std::move(values)](const CompletionRequest&) { return values; });
}

}  // namespace rz::cli
