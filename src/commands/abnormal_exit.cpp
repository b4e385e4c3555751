#include "commands/abnormal_exit.h"

#include "commands/first_run_hint.h"
#include "console/output.h"

namespace rz::commands {

using namespace rz::console;
using namespace rz::service;

namespace detail {

void printSuggAndErrText(std::string_view code, const Error& err, std::string_view message) {
  std::string out;
  if (!message.empty()) out.append("\nError: ").append(message).append("\n");
  if (!code.empty()) {
    if (std::string suggestion = getCliSuggetions(code, err); !suggestion.empty()) {
      if (out.empty()) out.append("\n");
      out.append("提示: ").append(suggestion).append("\n");
    }
  }
  if (std::string hint = noEndpointConfiguredHint(err); !hint.empty() && !out.empty()) out.append(hint);
  if (!out.empty()) {
    out.append("\n");
    WriteConsole(out);
  }
  EndProcess(1);
}

}  // namespace detail

void zevcliAbnormalExistCode(std::string_view code) { detail::printSuggAndErrText(code, Error(), ""); }

void zevcliAbnormalExistCodeErr(std::string_view code, const Error& err) {
  auto [final_code, message] = getCodeAndMsgFromError(code, err);
  detail::printSuggAndErrText(final_code, err, message);
}

void zevcliAbnormalExistErr(const Error& err) { zevcliAbnormalExistCodeErr("", err); }

void EndWithFailure(const Failure& failure) { zevcliAbnormalExistCodeErr(failure.code, failure.err); }

}  // namespace rz::commands
