#include "service.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "call.h"
#include "errors.h"
#include "util/digest.h"

namespace emu {

namespace {

std::string NewId() {
  std::string b = rz::digest::RandomBytes(16);
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  std::string h = rz::digest::HexEncode(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

void StartAnswer(httplib::Response& res) {
  if (res.has_header("x-zev-request-id")) return;
  CurrentStats() = RequestStats{};
  CurrentStats().request_id = NewId();
  res.set_header("x-zev-request-id", CurrentStats().request_id);
  res.set_header("x-zev-debug-id", rz::digest::HexEncode(rz::digest::RandomBytes(12)));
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
  for (const auto& [name, value] : call.req.headers) {
    // The HTTP library percent-decodes header values; the copy source is always
    // sent encoded, so encoding it again restores the text the client signed.
    bool encoded = ToLower(name) == "x-zev-copy-source";
    call.received.headers.emplace_back(name, encoded ? UriEncode(value, false) : value);
  }

  std::string host = ToLower(call.req.get_header_value("Host"));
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

// Ends the connection with a TCP reset and no answer. The handler does not own
// the socket, so it is found by its addresses and replaced by /dev/null: the
// server's later writes and its close then touch only that.
void ResetConnection(const httplib::Request& req) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  int target = -1;
  while (dirent* entry = ::readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (fd <= 2) continue;
    sockaddr_storage peer{};
    sockaddr_storage local{};
    socklen_t plen = sizeof peer;
    socklen_t llen = sizeof local;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) continue;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) != 0) continue;
    auto port_of = [](const sockaddr_storage& a) {
      return a.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port)
                                    : ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    };
    if (port_of(peer) == req.remote_port && port_of(local) == req.local_port) {
      target = fd;
      break;
    }
  }
  ::closedir(dir);
  if (target < 0) return;
  linger hard{1, 0};
  ::setsockopt(target, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return;
  ::dup2(null_fd, target);
  ::close(null_fd);
}

// Lets only the first bytes of the answer body out, then breaks the connection.
int64_t TruncateAnswer(httplib::Response& res, int64_t after) {
  if (!res.content_provider_) {
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    std::string type = res.get_header_value("Content-Type");
    res.headers.erase("Content-Type");
    res.headers.erase("Content-Length");
    if (body->empty()) return 0;
    res.set_content_provider(body->size(), type, [body](size_t offset, size_t length, httplib::DataSink& sink) {
      CurrentStats().bytes_out += static_cast<int64_t>(length);
      return sink.write(body->data() + offset, length);
    });
  }
  size_t total = res.content_length_;
  size_t limit = after < 0 ? total / 2 : std::min<size_t>(static_cast<size_t>(after), total);
  auto inner = res.content_provider_;
  res.content_provider_ = [inner, limit](size_t offset, size_t length, httplib::DataSink& sink) {
    if (offset >= limit) return false;
    return inner(offset, std::min(length, limit - offset), sink);
  };
  return static_cast<int64_t>(limit);
}

// Recorded before the answer goes out, so a client that reads the log right
// after its answer always finds the entry.
void Record(ServiceContext& ctx, const std::string& region, const Call& call, int64_t body_out) {
  RequestStats& stats = CurrentStats();
  stats.logged = true;
  ctx.log.Add(LogEntry{region, call.req.method, call.received.path, call.raw_query,
                       call.res.status < 0 ? 200 : call.res.status, stats.bytes_in, call.IsHead() ? 0 : body_out,
                       call.request_id});
}

int64_t PlannedBodyBytes(const httplib::Response& res) {
  return res.content_provider_ ? static_cast<int64_t>(res.content_length_) : static_cast<int64_t>(res.body.size());
}

void Route(Call& call) {
  if (call.bucket.empty()) return HandleListBuckets(call);
  if (call.key.empty()) return HandleBucket(call);
  HandleObject(call);
}

void Serve(ServiceContext& ctx, Call& call);

void Handle(ServiceContext& ctx, const std::string& region, const httplib::Request& req, httplib::Response& res,
            const httplib::ContentReader* reader) {
  Call call{ctx.store, region, req, res, reader};
  call.request_id = res.get_header_value("x-zev-request-id");
  if (auto err = Parse(call)) {
    DrainBody(call);
    return Fail(call, err);
  }
  Serve(ctx, call);
  if (!CurrentStats().logged) Record(ctx, region, call, PlannedBodyBytes(res));
}

void Serve(ServiceContext& ctx, Call& call) {
  const std::string& region = call.region;
  const httplib::Request& req = call.req;
  httplib::Response& res = call.res;
  auto fault = ctx.faults.Match(region, call.received.method, call.bucket, call.key, call.received.params);
  if (fault && fault->action == "reset") {
    DrainBody(call);
    call.res.status = 0;
    Record(ctx, region, call, 0);
    ResetConnection(req);
    return;
  }
  if (fault && fault->action == "keyError") call.key_fault = fault;
  if (fault && fault->action == "delay") std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
  if (fault && fault->action == "error") {
    DrainBody(call);
    return Fail(call, Refusal(fault->status, fault->code, fault->message));
  }
  auto caller = Authenticate(call.received, ctx.keys, ctx.clock());
  if (!caller) {
    DrainBody(call);
    return Fail(call, caller.error());
  }
  call.caller = *caller;
  Route(call);
  DrainBody(call);
  if (fault && fault->action == "truncate") {
    int64_t sent = TruncateAnswer(res, fault->truncate_after);
    Record(ctx, region, call, sent);
  }
}

// Before a client sends a large body it waits for "100 Continue"; a request that
// will be refused anyway is answered at once instead.
int CheckBeforeBody(ServiceContext& ctx, const std::string& region, const httplib::Request& req,
                    httplib::Response& res) {
  StartAnswer(res);
  Call call{ctx.store, region, req, res, nullptr};
  call.request_id = res.get_header_value("x-zev-request-id");
  call.body_read = true;
  rz::Error refusal = Parse(call);
  if (!refusal) {
    auto caller = Authenticate(call.received, ctx.keys, ctx.clock());
    if (!caller) {
      refusal = caller.error();
    } else if (!call.bucket.empty() && !call.key.empty() && req.method == "PUT") {
      call.caller = *caller;
      auto bucket = Access(call, Need::Write);
      if (!bucket) refusal = bucket.error();
    }
  }
  if (!refusal) {
    res.headers.erase("x-zev-request-id");
    res.headers.erase("x-zev-debug-id");
    return 100;
  }
  Fail(call, refusal);
  return refusal.status();
}

void LogAnswer(ServiceContext& ctx, const std::string& region, const httplib::Request& req,
               const httplib::Response& res) {
  RequestStats& stats = CurrentStats();
  if (stats.logged) return;
  stats.logged = true;
  auto [raw_path, query] = SplitTarget(req.target);
  auto path = PercentDecode(raw_path);
  int64_t out = res.content_provider_ ? stats.bytes_out : static_cast<int64_t>(res.body.size());
  if (req.method == "HEAD") out = 0;
  ctx.log.Add(LogEntry{region, req.method, path ? *path : raw_path, query, res.status,
                       stats.bytes_in + static_cast<int64_t>(req.body.size()), out,
                       res.get_header_value("x-zev-request-id")});
}

// Fills in answers that the HTTP layer refused on its own (bad request line,
// unparsable Range, ...): they get ids and a JSON error body too.
httplib::Server::HandlerResponse CompleteError(const httplib::Request& req, httplib::Response& res) {
  StartAnswer(res);
  if (!res.body.empty() || res.content_provider_ || req.method == "HEAD") {
    return httplib::Server::HandlerResponse::Unhandled;
  }
  std::string code = res.status == 416 ? "InvalidRange" : res.status == 413 ? "EntityTooLarge" : "InvalidRequest";
  nlohmann::json body = {{"code", code},
                         {"message", "The request could not be served"},
                         {"requestId", res.get_header_value("x-zev-request-id")}};
  res.set_content(body.dump(), "application/json; charset=utf-8");
  return httplib::Server::HandlerResponse::Handled;
}

}  // namespace

void InstallRegion(httplib::Server& server, const std::string& region, ServiceContext& ctx) {
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    StartAnswer(res);
    // Ranges are answered by the object handler itself; the HTTP layer must not cut bodies again.
    const_cast<httplib::Request&>(req).ranges.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto plain = [&ctx, region](const httplib::Request& req, httplib::Response& res) {
    Handle(ctx, region, req, res, nullptr);
  };
  auto streamed = [&ctx, region](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) { Handle(ctx, region, req, res, &reader); };
  server.Get(".*", plain);
  server.Put(".*", streamed);
  server.Post(".*", streamed);
  server.Delete(".*", streamed);
  server.set_error_handler(httplib::Server::HandlerWithResponse(CompleteError));
  server.set_expect_100_continue_handler([&ctx, region](const httplib::Request& req, httplib::Response& res) {
    return CheckBeforeBody(ctx, region, req, res);
  });
  server.set_logger([&ctx, region](const httplib::Request& req, const httplib::Response& res) {
    LogAnswer(ctx, region, req, res);
  });
}

}  // namespace emu
