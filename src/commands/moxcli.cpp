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

namespace rz::commands {

using namespace rz::service;

namespace {

// The run's command object, built by the first action that needs it.
std::optional<MoxCli>& moxcliClient() {
  static std::optional<MoxCli> client;
  return client;
}

MoxOperationHook& operationHook() {
  static MoxOperationHook hook;
  return hook;
}

Outcome<MoxCli*> initMoxcliClient() {
  if (!moxcliClient()) {
    auto made = NewMoxCli();
    if (!made) return std::unexpected(made.error());
    moxcliClient().emplace(std::move(*made));
  }
  return &*moxcliClient();
}

}  // namespace

void SetMoxOperationHook(MoxOperationHook hook) { operationHook() = std::move(hook); }

rz::Error runMoxOperation(cli::ParseContext& ctx, std::string_view command,
                          const std::function<Outcome<>(MoxCli&)>& op) {
  if (operationHook()) {
    operationHook()(command);
    return {};
  }
  auto cli = initMoxcliClient();
  return ReturnCommandResult(ctx, cli ? op(**cli) : Outcome<>(std::unexpected(cli.error())));
}

MoxRecords BuildMoxParser(cli::Command& mox) {
  // In the order the usage lists them.
  MoxRecords records;
  records.emplace("gen_signed_url", addGenSignedUrlCommand(mox));
  records.emplace("ls", addLsCommand(mox));
  records.emplace("cp", addCpCommand(mox));
  records.emplace("mb", addMbCommand(mox));
  records.emplace("rb", addRbCommand(mox));
  records.emplace("rm", addRmCommand(mox));
  records.emplace("sync", addSyncCommand(mox));
  AddMoxCompletion(mox);
  return records;
}

}  // namespace rz::commands
