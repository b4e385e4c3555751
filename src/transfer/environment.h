// What the transfer engine takes from outside: the clock, the folder of the
// breakpoint records, the server settings and the period of the background
// flush. The run builds one from its configuration folder and hands it to the
// handler and the routines; tests build their own to fix time and settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "conf/bucket_endpoint_cache.h"
#include "conf/server.h"

namespace rz::transfer {

inline constexpr std::chrono::milliseconds kDefaultFlushPeriod{20000};

// Names a shorter flush period in milliseconds, so a test that kills the
// process need not wait out the default.
inline constexpr const char* kFlushPeriodVariable = "RIRAZO_RECORD_FLUSH_MS";

// The flush period text names: a whole number of milliseconds from 1 up to the
// default; anything else keeps the default.
std::chrono::milliseconds ParseFlushPeriod(const std::optional<std::string>& text);

struct Environment {
  conf::NowSecondsFunc now;                       // empty: the system clock
  std::function<std::string()> breakpointFolder;  // empty, or an empty answer: no records can be kept
  // Empty, or a null answer: no setting is known.
  std::function<std::shared_ptr<const conf::ServerConfigProviderInterface>()> settings;
  std::chrono::milliseconds flushPeriod{kDefaultFlushPeriod};

  int64_t NowSeconds() const;
  std::string BreakpointFolder() const;
  std::shared_ptr<const conf::ServerConfigProviderInterface> Settings() const;
};

}  // namespace rz::transfer
