// The service client: completes a request once (endpoint, host, user agent,
// date, request id, signature), sends it with back-off retries, replaying the
// body from its source when it can start over and from a copy of what was sent
// otherwise, and turns a refusal into a service error.
// One client serves every thread; only its endpoint may change meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "sdk/auth/signer.h"
#include "sdk/core/request.h"
#include "sdk/core/retry.h"
#include "sdk/http/transport.h"
#include "util/error.h"

namespace rz::sdk::core {

// product/version/toolchain/os/arch
std::string MakeUserAgent(std::string_view product, std::string_view version);
// The SDK's own user agent; the command layer and the probe set their own.
const std::string& DEFAULT_USER_AGENT();
// The command layer's user agent ("rirazo/0.2.5/...").
const std::string& COMMAND_USER_AGENT();

// How operations send: the service client, and the facade that forwards to it.
class Client {
 public:
  virtual ~Client() = default;
  // On success the answer's body is open and unread; the caller closes it.
  virtual Error SendRequest(ZevRequest& request, ZevResponse& response) = 0;
  // The body is read afresh from content for every attempt; the caller has
  // set the request's length.
  virtual Error SendRequestFromBytes(ZevRequest& request, ZevResponse& response, std::string_view content) = 0;
};

struct ZevClientConfiguration {
  std::string Endpoint;
  std::string ProxyUrl;
  std::string Region;
  std::string UserAgent;
  std::optional<auth::ZevCredentials> Credentials;  // none: requests go unsigned
  auth::SignOptions SignOption;
  std::shared_ptr<RetryPolicy> Retry;
  int64_t ConnectionTimeoutInMillis = 0;
};

class ZevClient : public Client {
 public:
  ZevClient(ZevClientConfiguration config, std::shared_ptr<auth::Signer> signer);

  Error SendRequest(ZevRequest& request, ZevResponse& response) override;
  Error SendRequestFromBytes(ZevRequest& request, ZevResponse& response, std::string_view content) override;

  // Settings other than the endpoint are changed only while nothing is sent.
  ZevClientConfiguration Config;
  std::shared_ptr<auth::Signer> Signer;

  // The endpoint may be switched while other threads send.
  std::string GetEndpoint() const;
  void SetEndpoint(std::string endpoint);
  // A copy of the configuration that is safe while the endpoint changes.
  ZevClientConfiguration Snapshot() const;

  // Seams for tests: how a retry waits, what time it is, how an exchange runs.
  std::function<void(std::chrono::milliseconds)> Sleep;
  std::function<int64_t()> Now;
  std::function<Result<http::Response>(const http::Request&)> Exchange;

 private:
  void buildHttpRequest(ZevRequest& request);
  // content: the caller's bytes, re-read for every attempt; null to send the
  // request's own body.
  Error send(ZevRequest& request, ZevResponse& response, std::string_view* content);

  mutable std::shared_mutex endpoint_mu_;
};

}  // namespace rz::sdk::core
