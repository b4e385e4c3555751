#include "transfer/environment.h"

#include <mutex>
#include <utility>

#include "conf/config.h"

namespace rz::transfer {


namespace {

struct Shared {
  std::mutex mu;
  Environment env;
};

Shared& State() {
  static Shared* s = new Shared();  // flush tasks may read it while the process exits
  return *s;
}

Environment Current() {
  auto& s = State();
  std::lock_guard lock(s.mu);
  return s.env;
}

}  // namespace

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
