// The whole command line of rirazo: global options and the three command families
// with their pre-action. What the options do (load or edit the configuration,
// debugging, version) comes from the caller as hooks; this layer only binds them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cli/app.h"
#include "commands/moxapi.h"
#include "commands/moxcli.h"
#include "commands/moxprobe.h"
#include "commands/run_context.h"

namespace rz::commands {

inline constexpr std::string_view kAppName = "rirazo";
inline constexpr std::string_view kAppDescription = "ZEV Command Line Interface";

struct StartupHooks {
  // Loads the configuration folder (empty path: the default one) into the
  // run's context; throws rz::FatalFailure when it cannot.
  std::function<void(const std::string& configPath)> reloadConfig;
  // Interactive configuration of the folder; the run then ends with status 0.
  std::function<void(const std::string& configPath)> configInteractive;
  std::function<void()> setDebug;
  // Prints the version line; the run then ends with status 0.
  std::function<void()> showVersion;
};

// The result of the global options.
struct zevConfig {
  std::string configPath;
  StartupHooks hooks;

  rz::Error zevReloadConfigPath(cli::ParseContext& ctx);
  rz::Error configInteractive(cli::ParseContext& ctx);
};

// Every record the command line fills; the tree's actions share ownership.
struct ArgumentRecords {
  std::shared_ptr<zevConfig> config;
  MoxRecords mox;
  std::shared_ptr<MoxApiArgs> moxapi;
  std::shared_ptr<moxProbeArgs> moxprobe;
};

// The actions hand run to the commands; it must outlive the parse.
ArgumentRecords buildArgumentParser(cli::Application& app, StartupHooks hooks, RunContext& run);

}  // namespace rz::commands
