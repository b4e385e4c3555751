// Whether and when a failed attempt is tried again. The back-off policy keeps
// no state, so one policy object serves every thread of a client.
#pragma once

#include <cstdint>
#include <memory>

#include "util/error.h"

namespace rz::sdk::core {

class RetryPolicy {
 public:
  virtual ~RetryPolicy() = default;
  // attempts: retries already made.
  virtual int64_t GetDelayBeforeNextRetryInMillis(const Error& error, int attempts) const = 0;
  virtual bool ShouldRetry(const Error& error, int attempts) const = 0;
};

// Retries transport failures, 500/502/503, a 400 with code "Http400" and any
// "RequestExpired", waiting base * 2^attempts milliseconds (at most max).
class BackOffRetryPolicy : public RetryPolicy {
 public:
  BackOffRetryPolicy(int max_error_retry, int64_t max_delay_in_millis, int64_t base_interval_in_millis)
      : maxErrorRetry_(max_error_retry),
        maxDelayInMillis_(max_delay_in_millis),
        baseIntervalInMillis_(base_interval_in_millis) {}
  int64_t GetDelayBeforeNextRetryInMillis(const Error& error, int attempts) const override;
  bool ShouldRetry(const Error& error, int attempts) const override;

 private:
  int maxErrorRetry_;
  int64_t maxDelayInMillis_;
  int64_t baseIntervalInMillis_;
};

std::shared_ptr<RetryPolicy> NewBackOffRetryPolicy(int max_error_retry, int64_t max_delay_in_millis,
                                                   int64_t base_interval_in_millis);

// (3, 20000, 300): waits of 300, 600 and 1200 ms, at most 4 attempts.
const std::shared_ptr<RetryPolicy>& DEFAULT_RETRY_POLICY();

}  // namespace rz::sdk::core
