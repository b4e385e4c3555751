// The yes/no question asked before destructive work. One line is one answer;
// only the listed words count, anything else asks again, and the end of input
// answers "no" so a closed standard input can never loop. Then the question's
// line is ended, so later output starts on a line of its own, and standard
// error says how to go without the question.
#pragma once

#include <fmt/printf.h>

#include <iostream>
#include <string>
#include <string_view>

namespace rz::util {

// How the commands with a "--yes" switch and its short letter "-y" skip the question.
inline constexpr std::string_view kYesSkipsTheQuestion = "--yes (-y) answers it without asking";

// Writes the question (no line break) and reads answers from in: "Y", "y",
// "YES", "Yes", "yes" give true; "N", "n", "NO", "No", "no" and the end of
// input give false; other lines re-prompt with "Only accept Y or N, please confirm:".
// At the end of input, out gets a line break and err a line ending in `unanswered`.
bool PromptConfirmOn(std::istream& in, std::ostream& out, std::ostream& err, const std::string& question,
                     std::string_view unanswered);

// The printf-style format with " (Y/N)" appended, asked on stdin/stdout;
// `unanswered` tells how the command at hand goes without asking.
template <typename... Args>
bool PromptConfirmWithHint(std::string_view unanswered, std::string_view format, const Args&... args) {
  return PromptConfirmOn(std::cin, std::cout, std::cerr, fmt::sprintf(std::string(format) + " (Y/N)", args...),
                         unanswered);
}

// For a command with "--yes" and "-y".
template <typename... Args>
bool PromptConfirm(std::string_view format, const Args&... args) {
  return PromptConfirmWithHint(kYesSkipsTheQuestion, format, args...);
}

}  // namespace rz::util
