// rb/remove-bucket: its record and its part of the `mox` tree.
#pragma once

#include <memory>
#include <string>

#include "cli/app.h"

namespace rz::commands {

struct RunContext;

struct RbArgs {
  std::string moxPath;
  bool force = false;
  bool yes = false;
  bool quiet = false;
};

std::shared_ptr<RbArgs> addRbCommand(cli::Command& mox, RunContext& run);

}  // namespace rz::commands
