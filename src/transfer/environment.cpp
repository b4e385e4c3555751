#include "transfer/environment.h"

#include <charconv>
#include <mutex>
#include <utility>

#include "conf/config.h"
#include "platform/platform.h"

namespace rz::transfer {


namespace {

struct Shared {
  std::mutex mu;
  Environment env;
};

Shared& State() {
  static Shared* s = [] {
    auto* made = new Shared();  // flush tasks may read it while the process exits
    made->env.flushPeriod = ParseFlushPeriod(platform::EnvironmentVariable(kFlushPeriodVariable));
    return made;
  }();
  return *s;
}

Environment Current() {
  auto& s = State();
  std::lock_guard lock(s.mu);
  return s.env;
}

}  // namespace

std::chrono::milliseconds ParseFlushPeriod(const std::optional<std::string>& text) {
  if (!text) return kDefaultFlushPeriod;
  int64_t ms = 0;
  const char* end = text->data() + text->size();
  auto [at, ec] = std::from_chars(text->data(), end, ms);
  if (ec != std::errc() || at != end || ms < 1 || ms > kDefaultFlushPeriod.count()) return kDefaultFlushPeriod;
  return std::chrono::milliseconds(ms);
}

Environment SetEnvironment(Environment env) {
  auto& s = State();
  std::lock_guard lock(s.mu);
  return std::exchange(s.env, std::move(env));
}

int64_t NowSeconds() {
  auto now = Current().now;
  return now ? now() : conf::SystemNowSeconds();
}

std::string BreakpointFolder() {
  auto folder = Current().breakpointFolder;
  return folder ? folder() : conf::MultiuploadFolder();
}

std::shared_ptr<const conf::ServerConfigProviderInterface> Settings() {
  auto settings = Current().settings;
  return settings ? settings() : conf::ServerConfigProvider();
}

std::chrono::milliseconds FlushPeriod() { return Current().flushPeriod; }

}  // namespace rz::transfer
