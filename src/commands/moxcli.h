// The `mox` command family: its subcommands, arguments and flags, and the one
// record MoxArgs they fill. Each subcommand's action is a MoxArgs method that
// hands the filled fields to one operation of the command object; each
// subcommand lives in its own file under mox/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

#include "cli/app.h"

namespace rz::commands {

// `expires` holds this until --expires is given.
inline constexpr int64_t kExpiresNotGiven = -123213348;

struct MoxArgs {
  std::string moxPath;
  std::string srcPath;
  std::string dstPath;
  std::string storageClass;
  std::string syncType;
  std::string region;
  std::string downLoadTmp;
  std::vector<std::string> exclude;
  std::vector<std::string> include;
  std::vector<std::string> excludeTime;
  std::vector<std::string> includeTime;
  std::vector<std::string> excludeDelete;
  int64_t expires = 0;
  int64_t concurrency = 0;
  bool all = false;
  bool recursive = false;
  bool summerize = false;
  bool restart = false;
  bool force = false;
  bool yes = false;
  bool dryrun = false;
  bool del = false;
  bool quiet = false;
  bool disableBar = false;

  rz::Error genSignedUrl(cli::ParseContext& ctx);
  rz::Error moxList(cli::ParseContext& ctx);
  rz::Error moxCopy(cli::ParseContext& ctx);
  rz::Error makeBucket(cli::ParseContext& ctx);
  rz::Error rmoveBucket(cli::ParseContext& ctx);
  rz::Error rmoveObject(cli::ParseContext& ctx);
  rz::Error moxSync(cli::ParseContext& ctx);
};

// For tests of the tree alone: when set, an action hands its subcommand's name
// ("mox ls") and the filled record to the hook instead of running the
// operation. Empty (the default): the operations run.
using MoxOperationHook = std::function<void(std::string_view command, const MoxArgs& args)>;
void SetMoxOperationHook(MoxOperationHook hook);

// Adds the subcommands to the `mox` command; the actions keep the record alive.
std::shared_ptr<MoxArgs> BuildMoxParser(cli::Command& mox);

}  // namespace rz::commands
