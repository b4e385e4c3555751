// mb/make-bucket: its record and its part of the `mox` tree.
#pragma once

#include <memory>
#include <string>

#include "cli/app.h"

namespace rz::commands {

struct RunContext;

struct MbArgs {
  std::string moxPath;
  std::string region;
  bool quiet = false;
};

std::shared_ptr<MbArgs> addMbCommand(cli::Command& mox, RunContext& run);

}  // namespace rz::commands
