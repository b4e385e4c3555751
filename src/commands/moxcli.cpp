/*
 * Registers the mox subcommands on the command tree and gives their actions one shared way to run.
 * BuildMoxParser keeps the record each add function returns, then attaches completion. Each action
 * goes through runMoxOperation: it either hands the subcommand name to the test hook, or runs on a
 * MoxCli made once and kept in the RunContext.
 */
#include "commands/moxcli.h"

#include <optional>
#include <utility>

#include "commands/abnormal_exit.h"
#include "commands/mox/cp.h"
#include "commands/mox/gen_signed_url.h"
#include "commands/mox/ls.h"
#include "commands/mox/mb.h"
#include "commands/mox/mox_cli.h"
#include "commands/mox/rb.h"
#include "commands/mox/rm.h"
#include "commands/mox/sync.h"
#include "commands/remote_completion.h"
#include "commands/run_context.h"

namespace rz::commands {

using namespace rz::service;

rz::Error runMoxOperation(RunContext& run, cli::ParseContext& ctx, std::string_view command,
                          const std::function<Outcome<>(MoxCli&)>& op) {
  if (run.moxHook) {
    run.moxHook(command);
    return {};
  }
  // The MoxCli is made by the first operation of the run and reused by later ones. A failure to
  // make it is reported the same way as an operation's own failure.
  if (!run.mox) {
    auto made = NewMoxCli(run);
    if (!made) return ReturnCommandResult(ctx, std::unexpected(made.error()), *run.config);
    run.mox.emplace(std::move(*made));
  }
  return ReturnCommandResult(ctx, op(*run.mox), *run.config);
}

MoxRecords BuildMoxParser(cli::Command& mox, RunContext& run) {
  // In the order the usage lists them.
  MoxRecords records;
  records.emplace("gen_signed_url", addGenSignedUrlCommand(mox, run));
  records.emplace("ls", addLsCommand(mox, run));
  records.emplace("cp", addCpCommand(mox, run));
  records.emplace("mb", addMbCommand(mox, run));
  records.emplace("rb", addRbCommand(mox, run));
  records.emplace("rm", addRmCommand(mox, run));
  records.emplace("sync", addSyncCommand(mox, run));
  // This must come last, because it walks the subcommands already added to find their path
  // arguments and flags.
  AddMoxCompletion(mox);
  return records;
}

}  // namespace rz::commands
