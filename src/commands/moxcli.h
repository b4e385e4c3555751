// The `mox` command family: its subcommands, each with its own record of the
// arguments and flags it takes, declared beside it under mox/ (ls.h, cp.h ...).
// A new subcommand brings its own files, and its header's include and one
// registration line in moxcli.cpp.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "cli/app.h"

namespace rz::commands {

struct RunContext;

// For tests of the tree alone: when set (RunContext::moxHook), an action hands
// its subcommand's name ("mox ls") to the hook instead of running the
// operation. Empty (the default): the operations run.
using MoxOperationHook = std::function<void(std::string_view command)>;

// Each subcommand's record by its name ("ls"): a std::shared_ptr to the record
// type declared beside the subcommand, which its action shares.
using MoxRecords = std::map<std::string, std::any, std::less<>>;

// Adds the subcommands to the `mox` command.
MoxRecords BuildMoxParser(cli::Command& mox, RunContext& run);

}  // namespace rz::commands
