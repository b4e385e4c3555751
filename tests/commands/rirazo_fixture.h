// The real rirazo command line with recording hooks: each test parses a line
// through the three trees and looks at the filled records, what the hooks saw
// and how the run ended.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "commands/argument_parser.h"

namespace rz::commands::test {

struct Outcome {
  std::string error;  // the error message Parse returned
  int exit = -1;      // the status the run ended with, -1 if it did not end
};

class Rirazo {
 public:
  Rirazo() {
    app.SetOutput(out, err);
    StartupHooks hooks;
    hooks.reloadConfig = [this](const std::string& p) { events.push_back("reload:" + p); };
    hooks.configInteractive = [this](const std::string& p) { events.push_back("configure:" + p); };
    hooks.setDebug = [this] { events.push_back("debug"); };
    hooks.showVersion = [this] { events.push_back("version"); };
    // Bound actions report here instead of reaching the service.
    run.moxHook = [this](std::string_view command) {
      ran = std::string(command);
      events.push_back("run:" + ran);
    };
    run.moxApiHook = [this](std::string_view command, const MoxApiArgs&) { ran = std::string(command); };
    run.moxProbeHook = [this](std::string_view command, const moxProbeArgs&) { ran = std::string(command); };
    records = buildArgumentParser(app, std::move(hooks), run);
  }

  Outcome Run(const std::vector<std::string>& args) {
    Outcome o;
    try {
      auto r = app.Parse(args);
      if (!r) o.error = r.error().message();
      if (app.ended()) o.exit = app.ended()->status;
    } catch (const cli::ExitRequest& e) {
      o.exit = e.status;
    }
    return o;
  }

  std::string Events() const {
    std::string t;
    for (const auto& e : events) t += (t.empty() ? "" : ";") + e;
    return t;
  }

  // Usage of a command path given as words.
  std::string UsageOf(const std::vector<std::string>& words) const {
    std::vector<const cli::Command*> path;
    const cli::Command* at = &app;
    for (const auto& w : words) path.push_back(at = at->FindCommand(w));
    return app.Usage(path);
  }

  RunContext run;

  cli::Application app{std::string(kAppName), std::string(kAppDescription)};
  std::ostringstream out;
  std::ostringstream err;
  std::vector<std::string> events;
  std::string ran;  // the bound operation that was called
  ArgumentRecords records;
};

}  // namespace rz::commands::test
