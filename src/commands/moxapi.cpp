/*
 * Runs the `moxapi` actions and builds their tree. Each action, bound to the shared MoxApiArgs,
 * goes through runMoxApiOperation. That function hands the call to the run's test hook when one is
 * set, or else runs the operation on the run's MoxApi and reports the result. BuildMoxApi makes
 * the record, points it at the run, and has each resource file add its subcommands.
 */
#include "commands/moxapi.h"

#include <optional>
#include <utility>

#include "commands/abnormal_exit.h"
#include "commands/moxapi/mox_api.h"
#include "commands/run_context.h"

namespace rz::commands {

using namespace rz::service;

rz::Error runMoxApiOperation(cli::ParseContext& ctx, std::string_view command, const MoxApiArgs& args,
                             const std::function<Outcome<>(MoxApi&)>& op) {
  RunContext& run = *args.run;
  if (run.moxApiHook) {
    run.moxApiHook(command, args);
    return {};
  }
  // The MoxApi is built on the first command and kept in the run for later ones. A build failure
  // is reported the same way as an operation failure.
  if (!run.moxApi) {
    auto made = NewMoxApi(run);
    if (!made) return ReturnCommandResult(ctx, std::unexpected(made.error()), *run.config);
    run.moxApi.emplace(std::move(*made));
  }
  return ReturnCommandResult(ctx, op(*run.moxApi), *run.config);
}

cli::ActionFn bindMoxApiAction(const std::shared_ptr<MoxApiArgs>& args,
                               rz::Error (MoxApiArgs::*method)(cli::ParseContext&)) {
  return [args, method](cli::ParseContext& ctx) { return ((*args).*method)(ctx); };
}

std::shared_ptr<MoxApiArgs> BuildMoxApi(cli::Command& moxapi, RunContext& run) {
  auto args = std::make_shared<MoxApiArgs>();
  args->run = &run;
  addAclCommands(moxapi, args);
  addLifecycleCommands(moxapi, args);
  addLoggingCommands(moxapi, args);
  addStorageClassCommands(moxapi, args);
  return args;
}

}  // namespace rz::commands
