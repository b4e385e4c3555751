/*
 * Decides whether to resend and how long to wait first. The delay doubles with each attempt, up to
 * a cap. Only transport errors and a fixed set of service refusals are retried, and only within
 * the retry limit.
 */
#include "sdk/core/retry.h"

#include <algorithm>

#include "util/log.h"

namespace rz::sdk::core {

int64_t BackOffRetryPolicy::GetDelayBeforeNextRetryInMillis(const Error&, int attempts) const {
  if (attempts < 0) return 0;
  // 128-bit arithmetic keeps base times 2^63 from overflowing before the cap. With a 300 ms base
  // and a 20000 ms cap, attempts 0, 1 and 2 wait 300, 600 and 1200 ms, and attempt 7 (38400) is
  // cut to 20000.
  __int128 power = attempts >= 64 ? 0 : (static_cast<__int128>(1) << attempts);
  __int128 delay = power * baseIntervalInMillis_;
  return static_cast<int64_t>(std::min<__int128>(delay, maxDelayInMillis_));
}

bool BackOffRetryPolicy::ShouldRetry(const Error& error, int attempts) const {
  // Checked first, so a limit of 3 allows retries only after attempts 0, 1 and 2.
  if (attempts >= maxErrorRetry_) return false;
  if (error.IsTransport()) return true;
  if (!error.IsService()) return false;
  // A 400 is retried only with code Http400; statuses other than 500, 502 and 503 are retried only
  // with code RequestExpired.
  switch (error.status()) {
    case 400:
      if (error.code() == "Http400") {
        RZ_WARNF("retry for bad request(400)");
        return true;
      }
      return false;
    case 500:
      RZ_WARNF("retry for internal server error(500)");
      return true;
    case 502:
      RZ_WARNF("retry for bad gateway(502)");
      return true;
    case 503:
      RZ_WARNF("retry for service unavailable(503)");
      return true;
    default:
      if (error.code() == "RequestExpired") {
        RZ_WARNF("retry for request expired");
        return true;
      }
      return false;
  }
}

std::shared_ptr<RetryPolicy> NewBackOffRetryPolicy(int max_error_retry, int64_t max_delay_in_millis,
                                                   int64_t base_interval_in_millis) {
  return std::make_shared<BackOffRetryPolicy>(max_error_retry, max_delay_in_millis, base_interval_in_millis);
}

// Process-wide and never changed: a policy holds no state of a request.
const std::shared_ptr<RetryPolicy>& DEFAULT_RETRY_POLICY() {
  static const std::shared_ptr<RetryPolicy> policy = NewBackOffRetryPolicy(3, 20000, 300);
  return policy;
}

}  // namespace rz::sdk::core
