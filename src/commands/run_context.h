// What one run of the program works with, built by main and handed to every
// command family when the command line is built: the configuration folder it
// loaded, the transfer engine's clock and flush period, the test seams that
// take a command's call instead of running it, and the command objects, made
// by the first action that needs one. Nothing here is process-wide.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "commands/mox/mox_cli.h"
#include "commands/moxapi/mox_api.h"
#include "commands/moxcli.h"
#include "commands/moxprobe.h"
#include "conf/config.h"
#include "transfer/environment.h"

namespace rz::commands {

struct RunContext {
  // Empty until a command family's pre-action loads the folder.
  service::FolderRef config = std::make_shared<const conf::Folder>();
  conf::NowSecondsFunc now;  // empty: the system clock
  std::chrono::milliseconds flushPeriod{transfer::kDefaultFlushPeriod};

  // Tests of the tree alone set these (see each family's header).
  MoxOperationHook moxHook;
  MoxApiOperationHook moxApiHook;
  MoxProbeOperationHook moxProbeHook;

  std::optional<MoxCli> mox;
  std::optional<MoxApi> moxApi;

  // The transfer engine's view: records in the folder's record folder, its settings.
  transfer::Environment Transfers() const;
};

}  // namespace rz::commands
