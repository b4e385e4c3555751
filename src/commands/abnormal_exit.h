// The one way a failed command ends: on standard output an empty line,
// "Error: " and the message, "提示: " and the suggestion chosen by the code, an
// empty line (each part only when there is something to say), then exit
// status 1. None of these routines returns.
#pragma once

#include <fmt/printf.h>

#include <string>
#include <string_view>

#include "service/errors.h"
#include "util/error.h"

namespace rz::commands {

namespace detail {
// message is printed as it is, never read as a format.
[[noreturn]] void printSuggAndErrText(std::string_view code, const Error& err, std::string_view message);
}  // namespace detail

// With args the message is a printf-style format filled with them; without,
// it is printed unchanged ("%" included).
template <typename... Args>
[[noreturn]] void printSuggAndErr(std::string_view code, const Error& err, std::string_view message,
                                  const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    detail::printSuggAndErrText(code, err, message);
  } else {
    detail::printSuggAndErrText(code, err, fmt::sprintf(message, args...));
  }
}

// The suggestion of code alone.
[[noreturn]] void zevcliAbnormalExistCode(std::string_view code);
// Code and message from getCodeAndMsgFromError.
[[noreturn]] void zevcliAbnormalExistCodeErr(std::string_view code, const Error& err);
// The same with no command code.
[[noreturn]] void zevcliAbnormalExistErr(const Error& err);

// A message and no code.
template <typename... Args>
[[noreturn]] void zevcliAbnormalExistMsg(std::string_view format, const Args&... args) {
  printSuggAndErr("", Error(), format, args...);
}

}  // namespace rz::commands
