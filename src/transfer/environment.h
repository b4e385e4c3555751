// What the transfer engine takes from outside: the clock, the folder of the
// breakpoint records, the server settings and the period of the background
// flush. The defaults read the system clock and the loaded configuration;
// tests replace them to fix time and settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "conf/bucket_endpoint_cache.h"
#include "conf/server.h"

namespace rz::transfer {

struct Environment {
  conf::NowSecondsFunc now;                       // empty: the system clock
  std::function<std::string()> breakpointFolder;  // empty: conf::MultiuploadFolder
  // Empty: conf::ServerConfigProvider. A null answer knows no setting.
  std::function<std::shared_ptr<const conf::ServerConfigProviderInterface>()> settings;
  std::chrono::milliseconds flushPeriod{20000};
};

// Installs env and returns the previous one. REQUIRES: no transfer runs.
Environment SetEnvironment(Environment env);

int64_t NowSeconds();
std::string BreakpointFolder();
std::shared_ptr<const conf::ServerConfigProviderInterface> Settings();
std::chrono::milliseconds FlushPeriod();

}  // namespace rz::transfer
