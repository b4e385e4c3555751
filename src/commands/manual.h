// What the manual page says beyond the command reference: what the program is
// for, its files, environment, exit status, examples and related pages.
#pragma once

#include "cli/app.h"

namespace rz::commands {

void AddManualSections(cli::Application& app);

}  // namespace rz::commands
