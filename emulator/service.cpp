#include "service.h"

#include <chrono>
#include <thread>

#include "call.h"
#include "errors.h"
#include "util/digest.h"
#include "util/random.h"

namespace emu {

namespace {

void StartAnswer(http::Response& res) {
  if (res.HasHeader("x-zev-request-id")) return;
  CurrentStats() = RequestStats{};
  CurrentStats().request_id = rz::util::NewUuid();
  res.SetHeader("x-zev-request-id", CurrentStats().request_id);
  res.SetHeader("x-zev-debug-id", rz::util::RandomHex(12));
}

std::pair<std::string, std::string> SplitTarget(const std::string& target) {
  size_t q = target.find('?');
  if (q == std::string::npos) return {target, ""};
  return {target.substr(0, q), target.substr(q + 1)};
}

// Bucket and key from the Host (virtual-host form <bucket>.localhost) or the path.
rz::Error Parse(Call& call) {
  auto [raw_path, raw_query] = SplitTarget(call.req.target);
  auto path = PercentDecode(raw_path);
  auto params = ParseQuery(raw_query);
  if (!path || !params || path->empty() || path->front() != '/') {
    return Refusal(400, "InvalidURI", "The request URI could not be parsed");
  }
  call.raw_query = raw_query;
  call.received.method = call.req.method;
  call.received.path = *path;
  call.received.params = std::move(*params);
  call.received.headers = call.req.headers;

  std::string host = ToLower(call.req.HeaderValue("Host"));
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string::npos) {
    host = host.substr(0, colon);
  }
  call.host = host;
  std::string_view rest = std::string_view(*path).substr(1);
  for (std::string_view suffix : {".localhost", ".127.0.0.1"}) {
    if (host.size() > suffix.size() && host.ends_with(suffix)) {
      call.bucket = host.substr(0, host.size() - suffix.size());
      call.key = std::string(rest);
      return {};
    }
  }
  size_t slash = rest.find('/');
  call.bucket = std::string(rest.substr(0, slash));
  if (slash != std::string_view::npos) call.key = std::string(rest.substr(slash + 1));
  return {};
}

// Lets only the first bytes of the answer body out, then breaks the connection.
int64_t TruncateAnswer(http::Response& res, int64_t after) {
  int64_t total = res.BodyLength();
  res.cut_after = after < 0 ? total / 2 : std::min(after, total);
  return res.cut_after;
}

// Keeps only the first bytes of the answer body and says so in Content-Length,
// so the answer is well formed but shorter than the range it names.
int64_t ShortenAnswer(http::Response& res, int64_t keep) {
  int64_t total = res.BodyLength();
  keep = keep < 0 ? total / 2 : std::min(keep, total);
  if (res.provider) {
    res.provider_length = keep;
  } else {
    res.body.resize(static_cast<size_t>(keep));
  }
  return keep;
}

// Names a CRC-32 one off the content's, as a corrupted store would.
void SpoilCrc(http::Response& res) {
  const std::string* crc = res.Header("x-zev-content-crc32");
  if (crc == nullptr) return;
  uint32_t value = static_cast<uint32_t>(std::stoul(*crc));
  res.SetHeader("x-zev-content-crc32", std::to_string(value + 1));
}

// Recorded before the answer goes out, so a client that reads the log right
// after its answer always finds the entry.
void Record(ServiceContext& ctx, const std::string& region, const Call& call, int64_t body_out) {
  RequestStats& stats = CurrentStats();
  stats.logged = true;
  std::string range = call.Header("range").value_or(call.Header("x-zev-copy-source-range").value_or(""));
  ctx.log.Add(LogEntry{region, call.req.method, call.received.path, call.raw_query,
                       call.res.status, stats.bytes_in, call.IsHead() ? 0 : body_out,
                       call.request_id, std::move(range)});
}

void Route(Call& call) {
  if (call.bucket.empty()) return HandleListBuckets(call);
  if (call.key.empty()) return HandleBucket(call);
  HandleObject(call);
}

void Serve(ServiceContext& ctx, Call& call);

void Handle(ServiceContext& ctx, const std::string& region, http::Request& req, http::Response& res) {
  StartAnswer(res);
  Call call{ctx.store, region, req, res};
  call.request_id = res.HeaderValue("x-zev-request-id");
  if (auto err = Parse(call)) {
    FailUnread(call, err);
  } else {
    Serve(ctx, call);
  }
  if (!CurrentStats().logged) Record(ctx, region, call, res.BodyLength());
}

void Serve(ServiceContext& ctx, Call& call) {
  const std::string& region = call.region;
  http::Response& res = call.res;
  auto fault = ctx.faults.Match(region, call.received.method, call.bucket, call.key, call.received.params);
  if (fault && fault->action == "reset") {
    DrainBody(call);
    call.res.status = 0;
    Record(ctx, region, call, 0);
    res.reset = true;
    return;
  }
  if (fault && fault->action == "keyError") call.key_fault = fault;
  if (fault && fault->action == "delay") std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
  // Another client removed the object just before this request came.
  if (fault && fault->action == "vanish" && !call.key.empty()) (void)ctx.store.DeleteObject(call.bucket, call.key);
  if (fault && fault->action == "error") {
    return FailUnread(call, Refusal(fault->status, fault->code, fault->message));
  }
  auto caller = Authenticate(call.received, ctx.keys, ctx.clock());
  if (!caller) return FailUnread(call, caller.error());
  call.caller = *caller;
  Route(call);
  DrainBody(call);
  if (fault && fault->action == "noLength") res.unframed = true;
  if (fault && fault->action == "truncate") {
    int64_t sent = TruncateAnswer(res, fault->truncate_after);
    Record(ctx, region, call, sent);
  }
  if (fault && fault->action == "shortBody" && res.status < 300) {
    int64_t sent = ShortenAnswer(res, fault->truncate_after);
    Record(ctx, region, call, sent);
  }
  if (fault && fault->action == "wrongCrc") SpoilCrc(res);
  // A proxy or a broken service answering 200 with something that is not the answer.
  if (fault && fault->action == "emptyJson" && res.status < 300 && !call.IsHead()) {
    res.SetContent("{}", "application/json; charset=utf-8");
  }
}

// Answers the HTTP layer gave on its own (malformed or unframable request, headers
// too large or too slow) get ids, a JSON error body and a log entry like any other.
void CompleteRefusal(ServiceContext& ctx, const std::string& region, const http::Request& req,
                     http::Response& res) {
  StartAnswer(res);
  std::string request_id = res.HeaderValue("x-zev-request-id");
  if (req.method != "HEAD") {
    std::string code = res.status == 431   ? "RequestHeaderSectionTooLarge"
                       : res.status == 501 ? "NotImplemented"
                       : res.status == 408 ? "RequestTimeout"
                                           : "InvalidRequest";
    nlohmann::json body = {{"code", code}, {"message", "The request could not be served"}, {"requestId", request_id}};
    res.SetContent(body.dump(), "application/json; charset=utf-8");
  }
  auto [raw_path, query] = SplitTarget(req.target);
  auto path = PercentDecode(raw_path);
  ctx.log.Add(LogEntry{region, req.method, path ? *path : raw_path, query, res.status, 0,
                       static_cast<int64_t>(res.body.size()), request_id, ""});
}

}  // namespace

RegionHandlers MakeRegionHandlers(const std::string& region, ServiceContext& ctx) {
  return {[&ctx, region](http::Request& req, http::Response& res) { Handle(ctx, region, req, res); },
          [&ctx, region](http::Request& req, http::Response& res) { CompleteRefusal(ctx, region, req, res); }};
}

}  // namespace emu
