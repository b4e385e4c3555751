// What a failed command shows at its end: on standard output an empty line,
// "Error: " and the message, "提示: " and the suggestion chosen by the code, an
// empty line (each part only when there is something to say). The run then
// ends with status 1; main ends it, never a command step.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "cli/app.h"
#include "conf/config.h"
#include "service/errors.h"
#include "util/error.h"

namespace rz::commands {

// The failure of a step that has an error and no command code.
inline service::Failure failureOf(Error err) { return service::Failure{"", std::move(err)}; }
// The failure of a step with a command code (and, if any, the error to show).
inline service::Failure failureOf(std::string_view code, Error err = Error()) {
  return service::Failure{std::string(code), std::move(err)};
}

// The text of a failure, its message and code taken by getCodeAndMsgFromError
// and printed as they are (never read as a format). Empty for a failure with
// an empty code and no error, and for a cancelled prompt: a batch whose
// failures were reported, or a user who said no.
// config: the run's configuration folder, which the first-run hint reads.
std::string AbnormalExitText(const service::Failure& failure, const conf::Folder& config = conf::Folder{});

}  // namespace rz::commands

namespace rz::commands {

// A command's result, handed back to the parser: a failure ends the run with
// status 1 and its text once the action returns.
rz::Error ReturnCommandResult(cli::ParseContext& ctx, const service::Outcome<>& done, const conf::Folder& config);

}  // namespace rz::commands
