/*
 * Reports that a command is not available and ends the run with status 1.
 */
#include "commands/not_built.h"

#include <ostream>

namespace rz::commands {

void notBuiltYet(cli::ParseContext& ctx, std::string_view command) {
  ctx.app().err() << ctx.app().name() << ": " << command << " is not built yet\n";
  ctx.app().Terminate(1);
}

}  // namespace rz::commands
