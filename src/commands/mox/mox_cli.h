// The command object of the `mox` family: what its commands (ls, mb, rb, rm,
// cp, sync, gen_signed_url) share, one service client, the stateless handler
// of the single-object transfers, and what the run shows. Each command lives
// in its own file with its record, its part of the tree and its operation, a
// class over MoxCli. Every operation and step returns an Outcome; the
// subcommand's action hands a failure back to the parser.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "cli/app.h"
#include "commands/abnormal_exit.h"
#include "console/output.h"
#include "service/errors.h"
#include "service/mox_client_process.h"
#include "transfer/handler.h"

namespace rz::commands {

struct RunContext;

class MoxCli {
 public:
  MoxCli(std::shared_ptr<service::moxClientInterface> client, std::shared_ptr<transfer::handlerInterface> handler,
         std::shared_ptr<console::Console> console = std::make_shared<console::Console>(),
         service::FolderRef config = std::make_shared<const conf::Folder>())
      : moxClient(std::move(client)),
        handler(std::move(handler)),
        console(std::move(console)),
        config(std::move(config)) {}

  std::shared_ptr<service::moxClientInterface> moxClient;
  std::shared_ptr<transfer::handlerInterface> handler;
  // What the run shows: each operation sets it from its flags before any
  // worker starts; every transfer request carries a copy.
  std::shared_ptr<console::Console> console;
  // The run's configuration folder: settings, and clients of other buckets.
  service::FolderRef config;
};

// From the run's configuration folder and transfer environment.
service::Outcome<MoxCli> NewMoxCli(const RunContext& run);

// The action behind a subcommand: the tree test's hook takes the call when one
// is set; otherwise op runs on the run's command object, and a failure of it
// (or of building that object) ends the run once the action returns.
rz::Error runMoxOperation(RunContext& run, cli::ParseContext& ctx, std::string_view command,
                          const std::function<service::Outcome<>(MoxCli&)>& op);

// Help texts several subcommands share.
inline constexpr const char* kQuietHelp = "do not display the operations performed from the specified command";
inline constexpr const char* kStorageClassHelp =
    "storage class configuration, should be STANDARD or STANDARD_IA or COLD";
inline constexpr const char* kDownloadTmpHelp =
    "the path of temporary folder that stores temporary files for breakpoint downloading";

}  // namespace rz::commands
