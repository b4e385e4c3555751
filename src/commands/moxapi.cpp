#include "commands/moxapi.h"

#include <optional>
#include <utility>

#include "commands/abnormal_exit.h"
#include "commands/moxapi/mox_api.h"

namespace rz::commands {

using namespace rz::service;

namespace {

// moxapiClient: the run's command object, built by the first action.
std::optional<MoxApi>& moxapiClient() {
  static std::optional<MoxApi> client;
  return client;
}

Outcome<MoxApi*> initMoxapiClient() {
  if (!moxapiClient()) {
    auto made = NewMoxApi();
    if (!made) return std::unexpected(made.error());
    moxapiClient().emplace(std::move(*made));
  }
  return &*moxapiClient();
}

MoxApiOperationHook& operationHook() {
  static MoxApiOperationHook hook;
  return hook;
}

}  // namespace

void SetMoxApiOperationHook(MoxApiOperationHook hook) { operationHook() = std::move(hook); }

rz::Error runMoxApiOperation(cli::ParseContext& ctx, std::string_view command, const MoxApiArgs& args,
                             const std::function<Outcome<>(MoxApi&)>& op) {
  if (operationHook()) {
    operationHook()(command, args);
    return {};
  }
  auto api = initMoxapiClient();
  return ReturnCommandResult(ctx, api ? op(**api) : Outcome<>(std::unexpected(api.error())));
}

cli::ActionFn bindMoxApiAction(const std::shared_ptr<MoxApiArgs>& args,
                               rz::Error (MoxApiArgs::*method)(cli::ParseContext&)) {
  return [args, method](cli::ParseContext& ctx) { return ((*args).*method)(ctx); };
}

std::shared_ptr<MoxApiArgs> BuildMoxApi(cli::Command& moxapi) {
  auto args = std::make_shared<MoxApiArgs>();
  addAclCommands(moxapi, args);
  addLifecycleCommands(moxapi, args);
  addLoggingCommands(moxapi, args);
  addStorageClassCommands(moxapi, args);
  return args;
}

}  // namespace rz::commands
