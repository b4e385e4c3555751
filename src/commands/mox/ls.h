// ls/list: its record and its part of the `mox` tree.
#pragma once

#include <memory>
#include <string>

#include "cli/app.h"

namespace rz::commands {

struct RunContext;

struct LsArgs {
  std::string moxPath;
  bool all = false;
  bool recursive = false;
  bool summerize = false;
};

std::shared_ptr<LsArgs> addLsCommand(cli::Command& mox, RunContext& run);

}  // namespace rz::commands
