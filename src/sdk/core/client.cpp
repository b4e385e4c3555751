/*
 * Completes service requests and sends them with retries. buildHttpRequest stamps the request id,
 * endpoint, host, user agent and date, then signs with the same timestamp. send runs it once and
 * then loops over exchanges: after each transport failure or refusal it asks the retry policy, and
 * it makes the body readable again before the next attempt. Only the endpoint is read under
 * endpoint_mu_, so it alone may change while other threads send. Sleep, Now and Exchange default
 * to the real wait, clock and transport.
 */
#include "sdk/core/client.h"

#include <mutex>
#include <thread>

#include "fmt/format.h"
#include "platform/platform.h"
#include "util/log.h"

namespace rz::sdk::core {

std::string MakeUserAgent(std::string_view product, std::string_view version) {
#if defined(__clang__)
  // Example: GCC 12.3.0 yields the toolchain part "gcc12.3.0".
  std::string toolchain = fmt::format("clang{}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  std::string toolchain = fmt::format("gcc{}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  std::string toolchain = "c++";
#endif
  return fmt::format("{}/{}/{}/{}/{}", product, version, toolchain, platform::OsName(), platform::ArchName());
}

const std::string& DEFAULT_USER_AGENT() {
  // Built on the first call, once per process; later calls return the same string.
  static const std::string agent = MakeUserAgent("zev-sdk-cpp", "0.9.3");
  return agent;
}

const std::string& COMMAND_USER_AGENT() {
  static const std::string agent = MakeUserAgent("rirazo", "0.2.5");
  return agent;
}

ZevClient::ZevClient(ZevClientConfiguration config, std::shared_ptr<auth::Signer> signer)
    : Config(std::move(config)),
      Signer(std::move(signer)),
      Sleep([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }),
      Now(&auth::NowUTCSeconds),
      Exchange(&http::Execute) {}

std::string ZevClient::GetEndpoint() const {
  std::shared_lock lock(endpoint_mu_);
  return Config.Endpoint;
}

ZevClientConfiguration ZevClient::Snapshot() const {
  std::shared_lock lock(endpoint_mu_);
  return Config;
}

void ZevClient::SetEndpoint(std::string endpoint) {
  std::unique_lock lock(endpoint_mu_);
  Config.Endpoint = std::move(endpoint);
}

void ZevClient::buildHttpRequest(ZevRequest& request) {
  request.BuildHttpRequest();
  request.SetEndpoint(GetEndpoint());
  if (request.Protocol().empty()) request.SetProtocol("http");
  if (!Config.ProxyUrl.empty()) request.SetProxyUrl(Config.ProxyUrl);
  // Milliseconds become whole seconds by truncation: 2500 gives 2, and anything under 1000 gives
  // 0.
  request.SetTimeout(static_cast<int>(Config.ConnectionTimeoutInMillis / 1000));
  request.SetHeader("Host", request.Host());
  request.SetHeader("User-Agent", Config.UserAgent);
  // One clock reading feeds both x-zev-date and the signature timestamp, so the two always match.
  int64_t now = Now();
  request.SetHeader("x-zev-date", auth::FormatISO8601Date(now));
  // Signing comes last, so every header set above is already present when the signer runs.
  if (Config.Credentials && Signer) {
    // Sign at the instant written into x-zev-date.
    auth::SignOptions options = Config.SignOption;
    // The copy leaves Config.SignOption untouched; only a zero timestamp is replaced.
    if (options.Timestamp == 0) options.Timestamp = now;
    Signer->Sign(&request, &*Config.Credentials, options);
  }
}

Error ZevClient::SendRequest(ZevRequest& request, ZevResponse& response) { return send(request, response, nullptr); }

Error ZevClient::SendRequestFromBytes(ZevRequest& request, ZevResponse& response, std::string_view content) {
  return send(request, response, &content);
}

Error ZevClient::send(ZevRequest& request, ZevResponse& response, std::string_view* content) {
  // A request marked with a client error is returned before any header, endpoint check or
  // exchange.
  if (request.ClientError()) return *request.ClientError();
  buildHttpRequest(request);
  if (Error refused = http::CheckEndpoint(request.Endpoint())) {
    // As after any send, the request's body is closed.
    if (content == nullptr && request.Body()) request.Body()->Close();
    return refused;
  }
  RZ_INFOF("send http request: %s", request.String());

  const bool streamed = content == nullptr && request.Body() != nullptr;
  // original is non-null only when the request's own body is sent; with content, each attempt gets
  // a fresh ViewReader over the caller's bytes instead.
  const Stream original = content == nullptr ? request.Body() : nullptr;
  struct CloseOnReturn {
    Stream stream;
    ZevRequest& request;
    // Runs on every return path: closes the caller's stream and, when it differs, whatever body
    // the request holds then, such as the tee or a ViewReader.
    ~CloseOnReturn() {
      if (stream) stream->Close();
      if (request.Body() && request.Body() != stream) request.Body()->Close();
    }
  } closer{original, request};
  // A body that can start over is replayed from its source; any other one
  // from a copy of what the attempt sent.
  const bool replay_from_source = streamed && original->CanRewind();

  const RetryPolicy* policy = Config.Retry.get();
  std::shared_ptr<TeeReader> tee;
  Stream next_body = original;
  // attempts counts retries already made, so the first exchange is attempt 0 and the number in the
  // failure message equals the retries done.
  for (int attempts = 0;; ++attempts) {
    if (content != nullptr) {
      request.SetBody(std::make_shared<ViewReader>(*content));
    } else if (streamed && !replay_from_source) {
      // next_body is the original stream on the first pass and a StringReader of the previous copy
      // afterwards, so every attempt is copied again.
      tee = std::make_shared<TeeReader>(next_body);
      request.SetBody(tee);
    }
    bool rewind_failed = false;
    // Called only after the policy grants a retry and the wait has passed; sets rewind_failed when
    // neither the source nor the copy can give the body again.
    auto rewind = [&] {
      if (replay_from_source) {
        rewind_failed = !original->Rewind();
      } else if (tee) {
        // A copy cut short by a read error would go out as the whole body.
        auto whole = tee->Drain();
        if (whole) next_body = std::make_shared<StringReader>(std::move(*whole));
        else RZ_WARNF("request body cannot be read again: %s", whole.error().text());
        rewind_failed = !whole;
      }
    };

    auto answer = Exchange(request);
    if (!answer) {
      const Error& failure = answer.error();
      // Example: with the back-off policy and a limit of 3, failures at attempts 0, 1 and 2 are
      // retried, and one at attempt 3 ends here as "Retried 3 times".
      if (policy == nullptr || !policy->ShouldRetry(failure, attempts)) {
        return Error::Unanswered(
            fmt::format("execute http request failed! Retried {} times, error: {}", attempts, failure.text()));
      }
      Sleep(std::chrono::milliseconds(policy->GetDelayBeforeNextRetryInMillis(failure, attempts)));
      RZ_WARNF("send request failed: %s, retry for %d time(s)", failure.text(), attempts + 1);
      rewind();
      if (rewind_failed) return Error::Client("request body cannot be sent again: " + failure.text());
      continue;
    }

    // Cleared first, so no status, ids or error from an earlier attempt carry into this one.
    response = ZevResponse();
    response.SetHttpResponse(std::move(*answer));
    response.ParseResponse();
    RZ_INFOF("receive http response: status: %s, debugId: %s, requestId: %s, elapsed: %dms", response.StatusText(),
             response.DebugId(), response.RequestId(),
             std::chrono::duration_cast<std::chrono::milliseconds>(response.ElapsedTime()).count());
    if (log::DefaultLogger().Enabled(log::DEBUG)) {
      for (const auto& [name, value] : response.Headers()) RZ_DEBUGF("%s=%s", name, value);
    }
    // Success returns with the answer's body open for the caller.
    if (response.StatusCode() < 400) return {};

    // ParseResponse sets the service error for every status of 400 or more, and it has already
    // read and closed the body.
    const Error& refusal = *response.ServiceError();
    if (policy == nullptr || !policy->ShouldRetry(refusal, attempts)) return refusal;
    Sleep(std::chrono::milliseconds(policy->GetDelayBeforeNextRetryInMillis(refusal, attempts)));
    RZ_WARNF("send request failed, retry for %d time(s)", attempts + 1);
    rewind();
    if (rewind_failed) return refusal;
  }
}

}  // namespace rz::sdk::core
