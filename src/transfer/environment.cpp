/*
 * Resolves the environment's optional hooks to their defaults and parses the flush period.
 */
#include "transfer/environment.h"

#include <charconv>

namespace rz::transfer {

// "500" gives 500 ms; "0", "20001", "5ms", empty text or an absent value give the default.
std::chrono::milliseconds ParseFlushPeriod(const std::optional<std::string>& text) {
  if (!text) return kDefaultFlushPeriod;
  int64_t ms = 0;
  const char* end = text->data() + text->size();
  auto [at, ec] = std::from_chars(text->data(), end, ms);
  if (ec != std::errc() || at != end || ms < 1 || ms > kDefaultFlushPeriod.count()) return kDefaultFlushPeriod;
  return std::chrono::milliseconds(ms);
}

int64_t Environment::NowSeconds() const { return now ? now() : conf::SystemNowSeconds(); }

std::string Environment::BreakpointFolder() const { return breakpointFolder ? breakpointFolder() : std::string(); }

// With no settings hook, a null provider is returned.
std::shared_ptr<const conf::ServerConfigProviderInterface> Environment::Settings() const {
  return settings ? settings() : nullptr;
}

}  // namespace rz::transfer
