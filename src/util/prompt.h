// The yes/no question asked before destructive work. One line is one answer;
// only the listed words count, anything else asks again, and the end of input
// answers "no" so a closed standard input can never loop.
#pragma once

#include <fmt/printf.h>

#include <iostream>
#include <string>
#include <string_view>

namespace rz::util {

// Writes the question (no line break) and reads answers from in: "Y", "y",
// "YES", "Yes", "yes" give true; "N", "n", "NO", "No", "no" and the end of
// input give false; other lines re-prompt with "Only accept Y or N, please confirm:".
bool PromptConfirmOn(std::istream& in, std::ostream& out, const std::string& question);

// The printf-style format with " (Y/N)" appended, asked on stdin/stdout.
template <typename... Args>
bool PromptConfirm(std::string_view format, const Args&... args) {
  return PromptConfirmOn(std::cin, std::cout, fmt::sprintf(std::string(format) + " (Y/N)", args...));
}

}  // namespace rz::util
