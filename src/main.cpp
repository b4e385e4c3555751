// rirazo: the command-line client for the MOX object-storage service.
// The entry point: blocks interrupt, terminate and hang-up for every thread, starts the
// one watcher that handles them, builds the command line, parses and runs it,
// and writes back the configuration folder after a normal end. Every way the
// run ends, on any thread, goes through util::EndRun.
#include <fmt/printf.h>
#include <exception>
#include <string>
#include <vector>

#include "cli/app.h"
#include "commands/argument_parser.h"
#include "commands/run_context.h"
#include "conf/config.h"
#include "console/output.h"
#include "sdk/mox/service_hosts.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"
#include "platform/platform.h"
#include "platform/terminal.h"
#include "util/error.h"
#include "util/finisher.h"
#include "util/log.h"
#include "util/run_end.h"

namespace {

// The first interrupt, terminate or hang-up (a closed terminal or console
// ends the run like any other stop: progress is kept) runs the registered
// clean-up actions and ends the run with status 1. Whatever the output
// switches, the user learns why it ended and how to go on; on standard error,
// so that data on standard output stays whole.
void OnStop() {
  rz::Error err = rz::util::GFinisher().Execute();
  rz::util::EndRun(1, err ? rz::util::FailureLine(err.text()) : "",
                   "Interrupted: the transfer stopped; run the same command again to resume it.\n");
}

void SetDebug() {
  auto& logger = rz::log::DefaultLogger();
  logger.SetHandler(rz::log::HandlerStdout);
  logger.SetLogLevel(rz::log::DEBUG);
}

void ShowVersion() {
  fmt::printf("rirazo v%s from %s\n", "0.2.5", std::string(rz::sdk::mox::kMakerWebAddress));
}

// How the run ends: the status and the text still to show.
rz::cli::ExitRequest Run(int argc, char** argv) {
  rz::commands::RunContext run;
  run.flushPeriod =
      rz::transfer::ParseFlushPeriod(rz::platform::EnvironmentVariable(rz::transfer::kFlushPeriodVariable));
  rz::cli::Application app(std::string(rz::commands::kAppName), std::string(rz::commands::kAppDescription));
  // Usage and help go to standard error, so its width lays them out.
  app.SetWidth(static_cast<size_t>(rz::platform::DisplayWidth(2)));
  rz::commands::StartupHooks hooks{
      .reloadConfig =
          [&run](const std::string& path) {
            run.config = std::make_shared<const rz::conf::Folder>(rz::conf::LoadFolderOrFail(path));
          },
      .configInteractive = [](const std::string& path) { rz::conf::ConfigInteractive(path); },
      .setDebug = SetDebug,
      .showVersion = ShowVersion,
  };
  [[maybe_unused]] auto records = rz::commands::buildArgumentParser(app, hooks, run);
  try {
    auto parsed = app.Parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed) {
      app.PrintError(parsed.error());
      return {1, ""};
    }
  } catch (const rz::cli::ExitRequest& request) {
    return request;
  }
  if (auto ended = app.ended()) return *ended;
  rz::conf::SaveFolder(*run.config);
  return {0, ""};
}

}  // namespace

int main(int argc, char** argv) {
  rz::platform::PrepareStandardStreams();
  // Before any other thread starts, so that only the watcher sees a stop.
  rz::platform::WatchStops(OnStop);

  // The start-up handler: a fatal failure of the main thread ends the run here.
  try {
    rz::cli::ExitRequest end = Run(argc, argv);
    // Through the console: a copy to standard output shows it on standard error.
    if (!end.text.empty()) rz::console::WriteConsole(end.text);
    rz::util::EndRun(end.status);
  } catch (const rz::FatalFailure& failure) {
    rz::util::EndRunWithFailure(failure.what(), failure.detail());
  } catch (const std::exception& failure) {
    rz::util::EndRunWithFailure(failure.what());
  }
}
