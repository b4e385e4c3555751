/*
 * Builds the `moxapi` command object around a client made from the run's configuration, or returns
 * the client's failure.
 */
#include "commands/moxapi/mox_api.h"

#include "commands/run_context.h"

#include "commands/abnormal_exit.h"

namespace rz::commands {

using namespace rz::service;

Outcome<MoxApi> NewMoxApi(const RunContext& run) {
  auto client = moxClientInit(run.config, "", "", "");
  if (!client) return std::unexpected(failureOf(client.error()));
  return MoxApi(*client);
}

}  // namespace rz::commands
