/*
 * Binds the global flags and the command families to one zevConfig. Every action captures it by
 * shared_ptr, so it lives as long as the tree or the returned records hold it. Both --configure
 * and --conf-path write configPath, which each family's pre-action passes to reloadConfig. Any
 * hook left empty is skipped.
 */
#include "commands/argument_parser.h"

#include "commands/manual.h"

namespace rz::commands {

rz::Error zevConfig::zevReloadConfigPath(cli::ParseContext&) {
  if (hooks.reloadConfig) hooks.reloadConfig(configPath);
  return {};
}

rz::Error zevConfig::configInteractive(cli::ParseContext& ctx) {
  if (hooks.configInteractive) hooks.configInteractive(configPath);
  ctx.app().Terminate(0);
}

ArgumentRecords buildArgumentParser(cli::Application& app, StartupHooks hooks, RunContext& run) {
  ArgumentRecords records;
  auto config = std::make_shared<zevConfig>();
  config->hooks = std::move(hooks);
  records.config = config;

  // Default("") with OptionalValue leaves configPath empty when -c is given without a folder.
  app.AddFlag("configure",
              "configure AK SK Region and Domain for zevcmd and will be written to CONF_PATH(the user's home director "
              "by default")
      .Short('c')
      .OptionalValue()
      .Default("")
      .Action([config](cli::ParseContext& ctx) { return config->configInteractive(ctx); })
      .String(&config->configPath);
  app.AddFlag("debug", "cli debug")
      .Short('d')
      .Action([config](cli::ParseContext&) -> rz::Error {
        if (config->hooks.setDebug) config->hooks.setDebug();
        return {};
      })
      .Bool(nullptr);
  app.AddFlag("conf-path", "config path").String(&config->configPath);
  app.AddFlag("version", "show program's version number and exit")
      .Short('v')
      .Action([config](cli::ParseContext& ctx) -> rz::Error {
        if (config->hooks.showVersion) config->hooks.showVersion();
        ctx.app().Terminate(0);
      })
      .Bool(nullptr);

  auto reload = [config](cli::ParseContext& ctx) { return config->zevReloadConfigPath(ctx); };
  // The same reload pre-action is attached to each family, so the configuration is loaded whatever
  // command runs.
  records.mox = BuildMoxParser(app.AddCommand("mox", "mox service").PreAction(reload), run);
  records.moxapi = BuildMoxApi(app.AddCommand("moxapi", "MOX API command.").PreAction(reload), run);
  records.moxprobe = BuildMoxProbeParser(app.AddCommand("moxprobe", "mox probe").PreAction(reload), run);
  // Adds the hand-written man page sections to the same application.
  AddManualSections(app);
  return records;
}

}  // namespace rz::commands
