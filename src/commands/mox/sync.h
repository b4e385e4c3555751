// sync: its record and its part of the `mox` tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/app.h"

namespace rz::commands {

// Only declared here, since addSyncCommand takes it by reference and the header needs no
// definition of it.
struct RunContext;

struct SyncArgs {
  std::string srcPath;
  std::string dstPath;
  std::string storageClass;
  std::string syncType;
  std::string downLoadTmp;
  std::vector<std::string> exclude;
  std::vector<std::string> include;
  std::vector<std::string> excludeDelete;
  int64_t concurrency = 0;
  bool del = false;
  bool dryrun = false;
  bool yes = false;
  bool quiet = false;
  bool restart = false;
};

// Adds the sync subcommand to the `mox` command and returns the record it fills, shared through a
// pointer.
std::shared_ptr<SyncArgs> addSyncCommand(cli::Command& mox, RunContext& run);

}  // namespace rz::commands
