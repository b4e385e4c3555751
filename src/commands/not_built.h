// Stand-in for a command whose operation is not part of the program yet: it
// says so on standard error and ends the run with status 1 through the
// application's terminate hook.
#pragma once

#include <string_view>

#include "cli/app.h"

namespace rz::commands {

[[noreturn]] void notBuiltYet(cli::ParseContext& ctx, std::string_view command);

}  // namespace rz::commands
