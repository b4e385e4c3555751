#include "http_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>

namespace emu::http {

namespace {

constexpr size_t kBufferSize = 1 << 20;
constexpr int kSocketBuffer = 4 << 20;
// Unread bodies up to this size are read and dropped to keep the connection;
// larger ones cost more than a new connection.
constexpr int64_t kDrainLimit = 64 << 20;
constexpr size_t kMaxLine = 16 << 10;
// A connection closed after a refusal keeps reading (and dropping) what the
// client still sends, so that the answer is not lost to a reset.
constexpr auto kLingerTotal = std::chrono::seconds(10);
constexpr auto kLingerQuiet = std::chrono::seconds(1);
// How long a serving thread waits for a keep-alive client's next request before
// giving the connection back to the poller. Clients that send one request after
// another mostly send the next within this; handing the connection over to the
// poller and back costs two thread wake-ups and a poll per request.
constexpr int kFollowUpMs = 1;

using Clock = std::chrono::steady_clock;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (EqualsNoCase(TrimSpace(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

const char* Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return status < 400 ? "OK" : status < 500 ? "Client Error" : "Server Error";
  }
}

int MillisUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::min<int64_t>(ms, 60000));
}

void SetTimeout(int fd, int option, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

}  // namespace

const std::string* FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (EqualsNoCase(n, name)) return &v;
  }
  return nullptr;
}

std::string Request::HeaderValue(std::string_view name) const {
  const std::string* v = Header(name);
  return v ? *v : std::string();
}

std::string Response::HeaderValue(std::string_view name) const {
  const std::string* v = Header(name);
  return v ? *v : std::string();
}

void Response::SetHeader(std::string_view name, std::string value) {
  EraseHeader(name);
  headers.emplace_back(std::string(name), std::move(value));
}

void Response::EraseHeader(std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return EqualsNoCase(h.first, name); });
}

void Response::SetContent(std::string content, std::string content_type) {
  body = std::move(content);
  provider = nullptr;
  SetHeader("Content-Type", std::move(content_type));
}

void Response::SetProvider(int64_t length, std::string content_type, BodyProvider body_provider) {
  body.clear();
  provider = std::move(body_provider);
  provider_length = length;
  SetHeader("Content-Type", std::move(content_type));
}

// One accepted socket and the requests that arrive on it, one after another.
// It belongs to one thread at a time: the poller while it waits for a head (or
// lingers before closing), a serving thread while a request is served.
class Connection {
 public:
  // What ScanHead found, besides an HTTP status to refuse the request with.
  static constexpr int kIncomplete = 0;
  static constexpr int kComplete = 1;
  enum class Phase { Waiting, Lingering };
  enum class Outcome { Wait, Linger, Close };

  Connection(Server& server, int fd) : server_(server), fd_(fd), in_(new char[kBufferSize]) {
    ++server_.open_;
  }
  ~Connection() {
    ::close(fd_);
    --server_.open_;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return fd_; }
  bool ReadBody(const std::function<bool(const char*, size_t)>& receiver);
  // Serving side, after an answer: waits up to kFollowUpMs for the next head;
  // true when one is buffered whole (or refused) by then.
  bool AwaitFollowUp();
  bool AwaitsContinue() const { return expect_continue_; }

  // Serves the buffered head and any further requests already buffered whole.
  Outcome Serve();

  // Poller side. Reads what has arrived without waiting: > 0 bytes read, 0 at
  // the end of the stream, -1 when nothing is there yet, -2 on an error.
  ssize_t ReadAvailable();
  // Looks at the buffered bytes for a whole head without blocking.
  int ScanHead();
  void RefuseWith(int status) { head_status_ = status; }
  // After a read: starts the header clock at a request's first byte.
  void NoteArrival(Clock::time_point now) {
    if (!head_started_ && pos_ < end_) {
      head_started_ = true;
      deadline_ = now + std::chrono::milliseconds(server_.options_.header_timeout_ms);
    }
  }
  void DropInput() { pos_ = end_ = 0; }
  void ExtendLinger(Clock::time_point now) { deadline_ = std::min(now + kLingerQuiet, linger_end_); }

  Phase phase() const { return phase_; }
  bool head_started() const { return head_started_; }
  Clock::time_point deadline() const { return deadline_; }
  Clock::time_point idle_since() const { return idle_since_; }
  void StartWaiting(Clock::time_point now);

 private:
  enum class BodyKind { None, Length, Chunked };

  // 0 when the buffered head was read; else an HTTP status to refuse it with.
  int ParseHead(Request& req, bool& keep_alive);
  Outcome StartLinger();
  bool Consume(const std::function<bool(const char*, size_t)>& receiver);
  bool BodyComplete() const {
    return kind_ == BodyKind::None || (kind_ == BodyKind::Length && remaining_ == 0) ||
           (kind_ == BodyKind::Chunked && chunked_done_);
  }
  ssize_t Recv(char* data, size_t size, int flags = 0);
  bool Fill();
  bool ReadLine(std::string& line);
  bool SendAll(const char* data, size_t size);
  bool Answer(const Request& req, const Response& res, bool close);

  Server& server_;
  int fd_;
  std::unique_ptr<char[]> in_;  // never initialised: pages are touched only when used
  size_t pos_ = 0;
  size_t end_ = 0;
  std::unique_ptr<char[]> out_;

  // Head collection, relative to pos_.
  size_t scanned_ = 0;      // bytes already checked for line ends
  size_t head_length_ = 0;  // with the blank line, once complete
  int head_status_ = kIncomplete;

  Phase phase_ = Phase::Waiting;
  bool head_started_ = false;
  Clock::time_point deadline_;     // of the idle wait, the head, or the linger quiet
  Clock::time_point idle_since_;
  Clock::time_point linger_end_;

  BodyKind kind_ = BodyKind::None;
  int64_t remaining_ = 0;  // of the body, or of the current chunk
  bool chunked_done_ = false;
  bool body_broken_ = false;
  bool expect_continue_ = false;
  bool body_delivered_ = false;
};

bool Request::ReadBody(const std::function<bool(const char*, size_t)>& receiver) {
  return connection ? connection->ReadBody(receiver) : true;
}

bool Request::AwaitsContinue() const { return connection && connection->AwaitsContinue(); }

ssize_t Connection::Recv(char* data, size_t size, int flags) {
  while (true) {
    ssize_t n = ::recv(fd_, data, size, flags);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool Connection::Fill() {
  if (pos_ == end_) pos_ = end_ = 0;
  if (end_ == kBufferSize) {
    std::memmove(in_.get(), in_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (end_ == kBufferSize) return false;
  ssize_t n = Recv(in_.get() + end_, kBufferSize - end_);
  if (n <= 0) return false;
  end_ += static_cast<size_t>(n);
  return true;
}

ssize_t Connection::ReadAvailable() {
  if (pos_ == end_) pos_ = end_ = 0;
  if (end_ == kBufferSize && pos_ > 0) {
    std::memmove(in_.get(), in_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (end_ == kBufferSize) return -1;  // a head this long is refused by ScanHead first
  ssize_t n = Recv(in_.get() + end_, kBufferSize - end_, MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
  end_ += static_cast<size_t>(n);
  return n;
}

bool Connection::ReadLine(std::string& line) {
  size_t from = pos_;
  while (true) {
    std::string_view window(in_.get() + pos_, end_ - pos_);
    size_t at = window.find("\r\n", from - pos_);
    if (at != std::string_view::npos) {
      line.assign(window.substr(0, at));
      pos_ += at + 2;
      return true;
    }
    if (window.size() > kMaxLine) return false;
    size_t scanned = window.empty() ? 0 : window.size() - 1;
    if (!Fill()) return false;
    from = pos_ + scanned;
  }
}

bool Connection::SendAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void Connection::StartWaiting(Clock::time_point now) {
  phase_ = Phase::Waiting;
  head_status_ = kIncomplete;
  head_started_ = false;
  idle_since_ = now;
  deadline_ = now + std::chrono::milliseconds(server_.options_.idle_timeout_ms);
  NoteArrival(now);  // part of the next head may be buffered already
}

int Connection::ScanHead() {
  // Stray line breaks between requests are allowed before a request line.
  while (end_ - pos_ >= 2 && in_[pos_] == '\r' && in_[pos_ + 1] == '\n') {
    pos_ += 2;
    scanned_ = 0;
  }
  const size_t limit = server_.options_.max_header_bytes;
  std::string_view window(in_.get() + pos_, end_ - pos_);
  // Every line must end in CRLF: a bare LF or CR would leave the head's end (and
  // so where the body starts) open to interpretation.
  for (size_t i = scanned_; i < window.size(); ++i) {
    if (window[i] == '\r') {
      if (i + 1 == window.size()) break;
      if (window[i + 1] != '\n') return head_status_ = 400;
    } else if (window[i] == '\n') {
      if (i == 0 || window[i - 1] != '\r') return head_status_ = 400;
      if (i >= 3 && window[i - 2] == '\n') {
        head_length_ = i + 1;
        return head_status_ = head_length_ > limit ? 431 : kComplete;
      }
    }
    scanned_ = i + 1;
  }
  if (window.size() > limit) return head_status_ = 431;
  return head_status_ = kIncomplete;
}

int Connection::ParseHead(Request& req, bool& keep_alive) {
  std::string_view head(in_.get() + pos_, head_length_ - 2);
  pos_ += head_length_;
  scanned_ = 0;

  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  head.remove_prefix(eol + 2);
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return 400;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  req.version = std::string(line.substr(sp2 + 1));
  if (req.method.empty() || !std::all_of(req.method.begin(), req.method.end(), IsTokenChar) ||
      req.target.empty() || req.target.find(' ') != std::string::npos ||
      (req.version != "HTTP/1.1" && req.version != "HTTP/1.0")) {
    return 400;
  }
  while (!head.empty()) {
    eol = head.find("\r\n");
    line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return 400;
    std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return 400;  // also refuses folded lines
    req.headers.emplace_back(std::string(name), std::string(TrimSpace(line.substr(colon + 1))));
  }

  bool v11 = req.version == "HTTP/1.1";
  std::string connection = req.HeaderValue("Connection");
  keep_alive = v11 ? !HasToken(connection, "close") : HasToken(connection, "keep-alive");

  kind_ = BodyKind::None;
  remaining_ = 0;
  chunked_done_ = body_broken_ = expect_continue_ = body_delivered_ = false;
  bool has_length = false;
  // Only chunked coding can be framed; every coding of every such header counts.
  bool has_codings = false;
  int chunked = 0;
  bool chunked_last = false;
  for (const auto& [name, value] : req.headers) {
    if (EqualsNoCase(name, "Transfer-Encoding")) {
      has_codings = true;
      std::string_view list = value;
      while (true) {
        size_t comma = list.find(',');
        std::string_view coding = TrimSpace(list.substr(0, comma));
        if (coding.empty()) return 400;
        if (!EqualsNoCase(coding, "chunked")) return 501;
        ++chunked;
        chunked_last = comma == std::string_view::npos;
        if (chunked_last) break;
        list.remove_prefix(comma + 1);
      }
      continue;
    }
    if (!EqualsNoCase(name, "Content-Length")) continue;
    int64_t n = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() || n < 0) return 400;
    if (has_length && n != remaining_) return 400;
    has_length = true;
    remaining_ = n;
  }
  if (has_length && remaining_ > 0) kind_ = BodyKind::Length;
  if (has_codings) {
    if (chunked != 1 || !chunked_last) return 400;
    kind_ = BodyKind::Chunked;
    remaining_ = 0;
    // A length beside chunked coding is a smuggling pattern: serve, then close.
    if (has_length) keep_alive = false;
  }
  if (kind_ != BodyKind::None && v11) {
    const std::string* expect = req.Header("Expect");
    expect_continue_ = expect && EqualsNoCase(*expect, "100-continue");
  }
  return 0;
}

bool Connection::ReadBody(const std::function<bool(const char*, size_t)>& receiver) {
  if (body_delivered_) return BodyComplete() && !body_broken_;
  body_delivered_ = true;
  return Consume(receiver);
}

bool Connection::Consume(const std::function<bool(const char*, size_t)>& receiver) {
  if (kind_ == BodyKind::None) return true;
  if (expect_continue_) {
    expect_continue_ = false;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    if (!SendAll(kContinue.data(), kContinue.size())) return !(body_broken_ = true);
  }
  auto deliver = [&](const char* data, size_t size) {
    if (!receiver(data, size)) body_broken_ = true;
    return !body_broken_;
  };
  if (kind_ == BodyKind::Length) {
    while (remaining_ > 0) {
      if (pos_ < end_) {
        size_t n = std::min<size_t>(end_ - pos_, static_cast<size_t>(remaining_));
        pos_ += n;
        remaining_ -= static_cast<int64_t>(n);
        if (!deliver(in_.get() + pos_ - n, n)) return false;
        continue;
      }
      // Straight into the buffer, never past the body, so the next request stays
      // unread; whole buffers at a time, so the receiver gets few large pieces.
      pos_ = end_ = 0;
      ssize_t n = Recv(in_.get(), std::min<size_t>(kBufferSize, static_cast<size_t>(remaining_)), MSG_WAITALL);
      if (n <= 0) return !(body_broken_ = true);
      remaining_ -= n;
      if (!deliver(in_.get(), static_cast<size_t>(n))) return false;
    }
    return true;
  }
  std::string line;
  while (!chunked_done_) {
    if (!ReadLine(line)) return !(body_broken_ = true);
    std::string_view size_text = TrimSpace(std::string_view(line).substr(0, line.find(';')));
    uint64_t size = 0;
    auto [ptr, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
    if (size_text.empty() || ec != std::errc() || ptr != size_text.data() + size_text.size() ||
        size > (uint64_t{1} << 62)) {
      return !(body_broken_ = true);
    }
    if (size == 0) {
      do {  // trailer fields, dropped
        if (!ReadLine(line)) return !(body_broken_ = true);
      } while (!line.empty());
      chunked_done_ = true;
      break;
    }
    remaining_ = static_cast<int64_t>(size);
    while (remaining_ > 0) {
      if (pos_ == end_ && !Fill()) return !(body_broken_ = true);
      size_t n = std::min<size_t>(end_ - pos_, static_cast<size_t>(remaining_));
      pos_ += n;
      remaining_ -= static_cast<int64_t>(n);
      if (!deliver(in_.get() + pos_ - n, n)) return false;
    }
    if (!ReadLine(line) || !line.empty()) return !(body_broken_ = true);
  }
  return true;
}

bool Connection::Answer(const Request& req, const Response& res, bool close) {
  bool head_request = req.method == "HEAD";
  bool bodiless_status = res.status < 200 || res.status == 204 || res.status == 304;
  int64_t length = res.BodyLength();
  std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + Reason(res.status) + "\r\n";
  for (const auto& [name, value] : res.headers) {
    if (EqualsNoCase(name, "Connection") || EqualsNoCase(name, "Transfer-Encoding")) continue;
    // A HEAD answer tells the length of what a GET would send.
    if (EqualsNoCase(name, "Content-Length") && !head_request) continue;
    head.append(name).append(": ").append(value).append("\r\n");
  }
  if (!bodiless_status && !res.unframed && !(head_request && res.HasHeader("Content-Length"))) {
    head.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
  }
  if (close) head.append("Connection: close\r\n");
  head.append("\r\n");

  int64_t to_send = head_request || bodiless_status ? 0 : length;
  if (res.cut_after >= 0) to_send = std::min(to_send, res.cut_after);
  if (!res.provider) {
    head.append(res.body, 0, static_cast<size_t>(to_send));
    return SendAll(head.data(), head.size());
  }
  if (!SendAll(head.data(), head.size())) return false;
  if (to_send > 0 && !out_) out_.reset(new char[kBufferSize]);
  for (int64_t offset = 0; offset < to_send;) {
    size_t want = std::min<size_t>(kBufferSize, static_cast<size_t>(to_send - offset));
    ssize_t n = res.provider(offset, out_.get(), want);
    if (n <= 0) return false;
    if (!SendAll(out_.get(), static_cast<size_t>(n))) return false;
    offset += n;
  }
  return true;
}

Connection::Outcome Connection::StartLinger() {
  // The client may still be sending a body; closing with unread data would
  // reset the connection and could destroy the answer before it is read.
  ::shutdown(fd_, SHUT_WR);
  phase_ = Phase::Lingering;
  auto now = Clock::now();
  linger_end_ = now + kLingerTotal;
  ExtendLinger(now);
  return Outcome::Linger;
}

Connection::Outcome Connection::Serve() {
  while (true) {
    Request req;
    Response res;
    req.connection = this;
    bool keep_alive = false;
    int refusal = head_status_ == kComplete ? ParseHead(req, keep_alive) : head_status_;
    if (refusal > 0) {
      res.status = refusal;
      if (server_.error_handler_) server_.error_handler_(req, res);
      Answer(req, res, true);
      return StartLinger();
    }
    try {
      server_.handler_(req, res);
    } catch (const std::exception&) {
      res = Response{};
      res.status = 500;
    }
    if (res.reset) {
      linger hard{1, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      return Outcome::Close;
    }
    bool close = !keep_alive || body_broken_ || res.cut_after >= 0 || res.unframed || server_.stopping_;
    bool drain = false;
    if (!BodyComplete() && !body_broken_) {
      drain = !expect_continue_ && kind_ == BodyKind::Length && remaining_ <= kDrainLimit;
      close = close || !drain;
    }
    if (!Answer(req, res, close) || close) {
      return !BodyComplete() || body_broken_ ? StartLinger() : Outcome::Close;
    }
    if (drain && !Consume([](const char*, size_t) { return true; })) return Outcome::Close;
    // A pipelined request already buffered whole is served at once, and so is
    // one whose head arrives whole within a moment; anything less goes back to
    // the poller, which does not hold a serving thread.
    if (ScanHead() == kIncomplete && !AwaitFollowUp()) {
      StartWaiting(Clock::now());
      return Outcome::Wait;
    }
  }
}

bool Connection::AwaitFollowUp() {
  if (server_.stopping_ || head_status_ != kIncomplete) return false;
  pollfd ready{fd_, POLLIN, 0};
  if (::poll(&ready, 1, kFollowUpMs) <= 0 || (ready.revents & POLLIN) == 0) return false;
  if (ReadAvailable() <= 0) return false;
  return ScanHead() != kIncomplete;
}

Server::Server(Handler handler, ServerOptions options) : handler_(std::move(handler)), options_(options) {
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) wake_pipe_[0] = wake_pipe_[1] = -1;
  if (::pipe2(notify_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) notify_pipe_[0] = notify_pipe_[1] = -1;
}

Server::~Server() {
  Stop();
  for (int fd : {wake_pipe_[0], wake_pipe_[1], notify_pipe_[0], notify_pipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

rz::Result<int> Server::Listen(const std::string& host, int port) {
  // "localhost" may resolve to ::1 first; the emulator promises 127.0.0.1 behind it.
  std::string bind_host = host == "localhost" ? "127.0.0.1" : host;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(bind_host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
    return std::unexpected(rz::Error::Message("not a numeric address: " + host));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
  // Non-blocking, so that a connection reset between poll and accept cannot stall the poller.
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(rz::Error::Message(std::string("socket: ") + std::strerror(errno)));
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Set before listen so that accepted sockets start with them (window scaling).
  int size = kSocketBuffer;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 1024) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    return std::unexpected(rz::Error::Message(why));
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  listen_fd_ = fd;
  return bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
                                     : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
}

void Server::Start() { poller_ = std::thread([this] { PollLoop(); }); }

void Server::Dispatch(ConnectionPtr connection) {
  std::lock_guard lock(mu_);
  ready_.push_back(std::move(connection));
  if (idle_workers_ < static_cast<int>(ready_.size()) &&
      static_cast<int>(workers_.size()) < options_.max_connections) {
    workers_.emplace_back([this] { WorkerLoop(); });
  }
  work_.notify_one();
}

void Server::HandBack(ConnectionPtr connection) {
  std::lock_guard lock(mu_);
  if (poller_done_) return;  // stopping: the connection closes here
  inbox_.push_back(std::move(connection));
  (void)!::write(notify_pipe_[1], "x", 1);
}

void Server::WorkerLoop() {
  while (true) {
    ConnectionPtr connection;
    {
      std::unique_lock lock(mu_);
      ++idle_workers_;
      // Only once the poller is gone can no more work arrive.
      work_.wait(lock, [&] { return !ready_.empty() || poller_done_; });
      --idle_workers_;
      if (ready_.empty()) return;
      connection = std::move(ready_.front());
      ready_.pop_front();
      ++busy_;
      serving_fds_.push_back(connection->fd());
    }
    auto outcome = connection->Serve();
    {
      // Off the list before the socket can close, so Stop never shuts a reused descriptor.
      std::lock_guard lock(mu_);
      std::erase(serving_fds_, connection->fd());
    }
    if (outcome == Connection::Outcome::Close) {
      connection.reset();
    } else {
      HandBack(std::move(connection));
    }
    std::lock_guard lock(mu_);
    --busy_;
    changed_.notify_all();
  }
}

void Server::PollLoop() {
  std::vector<ConnectionPtr> waiting;
  std::vector<pollfd> fds;
  Clock::time_point accept_pause{};
  // The waiting connection idle longest (or lingering), which may go to make room.
  auto longest_idle = [&] {
    auto oldest = waiting.end();
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if ((*it)->phase() == Connection::Phase::Waiting && (*it)->head_started()) continue;
      if (oldest == waiting.end() || (*it)->idle_since() < (*oldest)->idle_since()) oldest = it;
    }
    return oldest;
  };
  while (true) {
    {
      std::lock_guard lock(mu_);
      for (auto& c : inbox_) waiting.push_back(std::move(c));
      inbox_.clear();
      char sink[256];
      while (::read(notify_pipe_[0], sink, sizeof sink) > 0) {
      }
    }
    auto now = Clock::now();
    for (auto& c : waiting) {
      if (now < c->deadline()) continue;
      if (c->phase() == Connection::Phase::Waiting && c->head_started()) {
        c->RefuseWith(408);  // the head took too long, however steadily it trickled
        Dispatch(std::move(c));
      } else {
        c.reset();  // idle too long, or done lingering
      }
    }
    std::erase(waiting, nullptr);

    fds.clear();
    fds.push_back({wake_pipe_[0], POLLIN, 0});
    fds.push_back({notify_pipe_[0], POLLIN, 0});
    // When full of connections being served, new ones wait in the backlog.
    bool full = open_ >= options_.max_open && longest_idle() == waiting.end();
    bool accepting = now >= accept_pause && !full;
    fds.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});
    int timeout = accepting ? 60000 : full ? 50 : MillisUntil(accept_pause, now);
    for (const auto& c : waiting) {
      fds.push_back({c->fd(), POLLIN, 0});
      timeout = std::min(timeout, MillisUntil(c->deadline(), now));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    now = Clock::now();

    for (size_t i = 0; i < waiting.size(); ++i) {
      if (!fds[i + 3].revents) continue;
      auto& c = waiting[i];
      ssize_t n = c->ReadAvailable();
      if (c->phase() == Connection::Phase::Lingering) {
        c->DropInput();
        if (n == 0 || n == -2) c.reset();
        else c->ExtendLinger(now);
        continue;
      }
      c->NoteArrival(now);
      // A whole head is served even when the client has already stopped sending.
      int scan = c->ScanHead();
      if (scan != Connection::kIncomplete) {
        Dispatch(std::move(c));
      } else if (n == 0 || n == -2) {
        c.reset();
      }
    }
    std::erase(waiting, nullptr);

    if (fds[2].revents & POLLIN) {
      while (true) {
        bool at_limit = open_ >= options_.max_open;
        if (at_limit && longest_idle() == waiting.end()) break;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno != EMFILE && errno != ENFILE) break;  // nothing more to accept now
          if (auto victim = longest_idle(); victim != waiting.end()) {
            waiting.erase(victim);
            continue;
          }
          accept_pause = now + std::chrono::milliseconds(50);
          break;
        }
        if (at_limit) waiting.erase(longest_idle());
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        SetTimeout(fd, SO_RCVTIMEO, options_.io_timeout_ms);
        SetTimeout(fd, SO_SNDTIMEO, options_.io_timeout_ms);
        auto c = std::make_unique<Connection>(*this, fd);
        c->StartWaiting(now);
        waiting.push_back(std::move(c));
      }
    }
  }
  // Stopping: connections waiting for a request close at once.
  std::lock_guard lock(mu_);
  poller_done_ = true;
  inbox_.clear();
  waiting.clear();
  work_.notify_all();
}

void Server::Stop() {
  if (stopping_.exchange(true)) return;
  if (wake_pipe_[1] >= 0) (void)!::write(wake_pipe_[1], "x", 1);
  if (poller_.joinable()) poller_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  std::unique_lock lock(mu_);
  work_.notify_all();
  // Requests in progress get a moment to finish; then their sockets are shut.
  auto idle = [&] { return busy_ == 0 && ready_.empty(); };
  if (!changed_.wait_for(lock, std::chrono::seconds(2), idle)) {
    for (int fd : serving_fds_) ::shutdown(fd, SHUT_RDWR);
    for (const auto& c : ready_) ::shutdown(c->fd(), SHUT_RDWR);
    changed_.wait(lock, idle);
  }
  std::vector<std::thread> workers = std::move(workers_);
  lock.unlock();
  for (auto& t : workers) t.join();
}

}  // namespace emu::http
