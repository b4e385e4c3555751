// rm/remove-object: its record and its part of the `mox` tree.
#pragma once

#include <memory>
#include <string>

#include "cli/app.h"

namespace rz::commands {

struct RunContext;

struct RmArgs {
  std::string moxPath;
  bool recursive = false;
  bool yes = false;
  bool quiet = false;
};

std::shared_ptr<RmArgs> addRmCommand(cli::Command& mox, RunContext& run);

}  // namespace rz::commands
