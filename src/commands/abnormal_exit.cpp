/*
 * Builds the closing text of a failed command and hands it, with status 1, to the application to
 * print at the end. The first-run hint is added only after a message or a suggestion has already
 * produced text. The final newline makes the closing empty line.
 */
#include "commands/abnormal_exit.h"

#include "commands/first_run_hint.h"

namespace rz::commands {

using namespace rz::service;

std::string AbnormalExitText(const Failure& failure, const conf::Folder& config) {
  auto [code, message] = getCodeAndMsgFromError(failure.code, failure.err);
  std::string out;
  if (!message.empty()) out.append("\nError: ").append(message).append("\n");
  if (!code.empty()) {
    if (std::string suggestion = getCliSuggetions(code, failure.err); !suggestion.empty()) {
      if (out.empty()) out.append("\n");
      out.append("提示: ").append(suggestion).append("\n");
    }
  }
  if (std::string hint = noEndpointConfiguredHint(failure.err, config); !hint.empty() && !out.empty()) out.append(hint);
  if (!out.empty()) out.append("\n");
  return out;
}

rz::Error ReturnCommandResult(cli::ParseContext& ctx, const Outcome<>& done, const conf::Folder& config) {
  // A success returns an empty Error and requests nothing.
  if (!done) ctx.app().Finish(cli::ExitRequest{1, AbnormalExitText(done.error(), config)});
  return {};
}

}  // namespace rz::commands
