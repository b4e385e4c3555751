/*
 * Builds the command object that every `mox` subcommand shares: a service client from the run's
 * configuration, a handler over the run's transfers, a new console, and the configuration itself.
 */
#include "commands/mox/mox_cli.h"

#include "commands/run_context.h"

namespace rz::commands {

using namespace rz::service;
using namespace rz::transfer;

Outcome<MoxCli> NewMoxCli(const RunContext& run) {
  auto client = moxClientInit(run.config, "", "", "");
  if (!client) return std::unexpected(failureOf(client.error()));
  auto shown = std::make_shared<console::Console>();
  return MoxCli(*client, std::make_shared<cliHandler>(run.Transfers()), shown, run.config);
}

}  // namespace rz::commands
