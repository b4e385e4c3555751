// The texts the settings files hold and how they turn into values: the yes/no
// words, decimal integers, and the (value, found) answer every provider gives.
// Parsing here is strict so that the loader, the providers and the interactive
// dialogue all agree on what a valid setting is.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace rz::conf {

// What a provider answers: the value and whether it knew one.
template <typename T>
struct Answer {
  T value{};
  bool found = false;
};

// AOLLOWED_CONFIRM_OPTIONS: the only words a yes/no setting may hold ("Y" and
// "N" are deliberately not among them).
inline constexpr std::array<std::pair<std::string_view, bool>, 8> AOLLOWED_CONFIRM_OPTIONS{{
    {"y", true},
    {"yes", true},
    {"Yes", true},
    {"YES", true},
    {"n", false},
    {"no", false},
    {"No", false},
    {"NO", false},
}};

// BOOL_TO_STRING[b]: how a truth value is shown to the user.
inline constexpr std::array<std::string_view, 2> BOOL_TO_STRING{"no", "yes"};

// The truth value of a yes/no word; nothing for any other text.
std::optional<bool> ParseYesNo(std::string_view text);

// An optional sign followed by one or more decimal digits, nothing else, that
// fits in 64 bits; nothing otherwise.
std::optional<int64_t> ParseDecimalInteger(std::string_view text);

}  // namespace rz::conf
