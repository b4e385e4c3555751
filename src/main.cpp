// rirazo: the command-line client for the MOX object-storage service.
// The entry point: blocks interrupt, terminate and hang-up for every thread, starts the
// one watcher that handles them, builds the command line, parses and runs it,
// and writes back the configuration folder after a normal end.
#include <fmt/printf.h>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/app.h"
#include "commands/argument_parser.h"
#include "conf/config.h"
#include "sdk/mox/service_hosts.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"
#include "platform/terminal.h"
#include "util/error.h"
#include "util/finisher.h"
#include "util/log.h"

namespace {

[[noreturn]] void FlushAndExit(int status) {
  std::cout.flush();
  std::cerr.flush();
  // Not fflush(nullptr): that would wait for stdin's lock while the main
  // thread is blocked reading an answer.
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads may still run; static destructors must not run under them.
  std::_Exit(status);
}

// The first interrupt, terminate or hang-up (a closed terminal or console
// ends the run like any other stop: progress is kept) runs the registered
// clean-up actions and ends the run with status 1. Whatever the output
// switches, the user learns why it ended and how to go on; on standard error,
// so that data on standard output stays whole.
void OnStop() {
  rz::Error err = rz::util::GFinisher().Execute();
  if (err) fmt::printf("Error: %s!\n", err.text());
  std::fflush(stdout);
  fmt::fprintf(stderr, "Interrupted: the transfer stopped; run the same command again to resume it.\n");
  FlushAndExit(1);
}

void SetDebug() {
  auto& logger = rz::log::DefaultLogger();
  logger.SetHandler(rz::log::HandlerStdout);
  logger.SetLogLevel(rz::log::DEBUG);
}

void ShowVersion() {
  fmt::printf("rirazo v%s from %s\n", "0.2.5", std::string(rz::sdk::mox::kMakerWebAddress));
  FlushAndExit(0);
}

int Run(int argc, char** argv) {
  rz::cli::Application app(std::string(rz::commands::kAppName), std::string(rz::commands::kAppDescription));
  app.SetTerminate([](int status) { FlushAndExit(status); });
  // Usage and help go to standard error, so its width lays them out.
  app.SetWidth(static_cast<size_t>(rz::platform::DisplayWidth(2)));
  rz::commands::StartupHooks hooks{
      .reloadConfig = [](const std::string& path) { rz::conf::ReloadConfAction(path); },
      .configInteractive =
          [](const std::string& path) {
            rz::conf::ConfigInteractive(path);
            FlushAndExit(0);
          },
      .setDebug = SetDebug,
      .showVersion = ShowVersion,
  };
  [[maybe_unused]] auto records = rz::commands::buildArgumentParser(app, hooks);
  auto parsed = app.Parse(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed) app.FatalUsage(parsed.error());
  rz::conf::DestructConfFolder();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  rz::platform::PrepareStandardStreams();
  // Before any other thread starts, so that only the watcher sees a stop.
  rz::platform::WatchStops(OnStop);

  // The start-up handler: a fatal failure of the main thread ends the run here.
  try {
    int status = Run(argc, argv);
    FlushAndExit(status);
  } catch (const rz::FatalFailure& failure) {
    fmt::printf("Error: %s!\n", failure.what());
  } catch (const std::exception& failure) {
    fmt::printf("Error: %s!\n", failure.what());
  }
  FlushAndExit(1);
}
