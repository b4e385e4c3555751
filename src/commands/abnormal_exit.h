// The one way a failed command ends: on standard output an empty line,
// "Error: " and the message, "提示: " and the suggestion chosen by the code, an
// empty line (each part only when there is something to say), then exit
// status 1. None of these routines returns. Command steps never call them: a
// command's entry hands its Failure to EndWithFailure.
#pragma once

#include <fmt/printf.h>

#include <string>
#include <string_view>
#include <utility>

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

// The failure of a step that has an error and no command code.
inline service::Failure failureOf(Error err) { return service::Failure{"", std::move(err)}; }
// The failure of a step with a command code (and, if any, the error to show).
inline service::Failure failureOf(std::string_view code, Error err = Error()) {
  return service::Failure{std::string(code), std::move(err)};
}

// The end of every failed command: a failure with an empty code and no error
// prints nothing (a cancelled prompt, a batch whose failures were reported).
[[noreturn]] void EndWithFailure(const service::Failure& failure);

// A message and no code.
template <typename... Args>
[[noreturn]] void zevcliAbnormalExistMsg(std::string_view format, const Args&... args) {
  printSuggAndErr("", Error(), format, args...);
}

}  // namespace rz::commands
