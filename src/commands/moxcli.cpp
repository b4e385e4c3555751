#include "commands/moxcli.h"

#include <optional>
#include <utility>

#include "commands/abnormal_exit.h"
#include "commands/mox/mox_cli.h"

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

rz::Error runMoxOperation(cli::ParseContext& ctx, std::string_view command, const MoxArgs& args,
                          const std::function<Outcome<>(MoxCli&)>& op) {
  if (operationHook()) {
    operationHook()(command, args);
    return {};
  }
  auto cli = initMoxcliClient();
  return ReturnCommandResult(ctx, cli ? op(**cli) : Outcome<>(std::unexpected(cli.error())));
}

cli::ActionFn bindMoxAction(const std::shared_ptr<MoxArgs>& args, rz::Error (MoxArgs::*method)(cli::ParseContext&)) {
  return [args, method](cli::ParseContext& ctx) { return ((*args).*method)(ctx); };
}

std::shared_ptr<MoxArgs> BuildMoxParser(cli::Command& mox) {
  auto args = std::make_shared<MoxArgs>();
  args->expires = kExpiresNotGiven;
  addGenSignedUrlCommand(mox, args);
  addLsCommand(mox, args);
  addCpCommand(mox, args);
  addMbCommand(mox, args);
  addRbCommand(mox, args);
  addRmCommand(mox, args);
  addSyncCommand(mox, args);
  return args;
}

}  // namespace rz::commands
