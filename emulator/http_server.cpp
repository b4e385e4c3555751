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

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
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
class Connection {
 public:
  Connection(Server& server, int fd) : server_(server), fd_(fd), in_(new char[kBufferSize]) {}
  void Run();
  bool ReadBody(const std::function<bool(const char*, size_t)>& receiver);
  bool AwaitsContinue() const { return expect_continue_; }

 private:
  enum class BodyKind { None, Length, Chunked };

  bool WaitForRequest();
  // 0 when a request was read; an HTTP status to refuse it with; -1 when the
  // connection ended first.
  int ReadHead(Request& req, bool& keep_alive);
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
  void Close(bool lingering);

  Server& server_;
  int fd_;
  std::unique_ptr<char[]> in_;  // never initialised: pages are touched only when used
  size_t pos_ = 0;
  size_t end_ = 0;
  std::unique_ptr<char[]> out_;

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

bool Connection::WaitForRequest() {
  if (pos_ < end_) return true;
  pollfd fds[2] = {{fd_, POLLIN, 0}, {server_.wake_pipe_[0], POLLIN, 0}};
  while (true) {
    int n = ::poll(fds, 2, server_.options_.idle_timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || fds[1].revents) return false;
    return true;
  }
}

int Connection::ReadHead(Request& req, bool& keep_alive) {
  const size_t limit = server_.options_.max_header_bytes;
  size_t head_end = std::string_view::npos;
  size_t scanned = 0;
  while (true) {
    // Stray line breaks between requests are allowed before a request line.
    while (end_ - pos_ >= 2 && in_[pos_] == '\r' && in_[pos_ + 1] == '\n') pos_ += 2;
    std::string_view window(in_.get() + pos_, end_ - pos_);
    head_end = window.find("\r\n\r\n", scanned);
    if (head_end != std::string_view::npos) break;
    if (window.size() > limit) return 431;
    scanned = window.size() < 3 ? 0 : window.size() - 3;
    if (!Fill()) return -1;
  }
  if (head_end + 4 > limit) return 431;
  std::string_view head(in_.get() + pos_, head_end + 2);
  pos_ += head_end + 4;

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
  for (const auto& [name, value] : req.headers) {
    if (!EqualsNoCase(name, "Content-Length")) continue;
    int64_t n = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() || n < 0) return 400;
    if (has_length && n != remaining_) return 400;
    has_length = true;
    remaining_ = n;
  }
  if (has_length && remaining_ > 0) kind_ = BodyKind::Length;
  if (const std::string* te = req.Header("Transfer-Encoding")) {
    std::string codings = Lower(*te);
    if (!codings.ends_with("chunked")) return 501;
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

void Connection::Close(bool lingering) {
  {
    std::lock_guard lock(server_.mu_);
    std::erase(server_.open_fds_, fd_);
  }
  if (lingering) {
    // The client may still be sending a body; closing with unread data would
    // reset the connection and could destroy the answer before it is read.
    ::shutdown(fd_, SHUT_WR);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
      if (Recv(in_.get(), kBufferSize) <= 0) break;
    }
  }
  ::close(fd_);
}

void Connection::Run() {
  while (WaitForRequest()) {
    Request req;
    Response res;
    req.connection = this;
    bool keep_alive = false;
    int refusal = ReadHead(req, keep_alive);
    if (refusal < 0) break;
    if (refusal > 0) {
      res.status = refusal;
      if (server_.error_handler_) server_.error_handler_(req, res);
      Answer(req, res, true);
      return Close(true);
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
      return Close(false);
    }
    bool close = !keep_alive || body_broken_ || res.cut_after >= 0 || res.unframed || server_.stopping_;
    bool drain = false;
    if (!BodyComplete() && !body_broken_) {
      drain = !expect_continue_ && kind_ == BodyKind::Length && remaining_ <= kDrainLimit;
      close = close || !drain;
    }
    if (!Answer(req, res, close) || close) return Close(!BodyComplete() || body_broken_);
    if (drain && !Consume([](const char*, size_t) { return true; })) return Close(false);
  }
  Close(false);
}

Server::Server(Handler handler, ServerOptions options) : handler_(std::move(handler)), options_(options) {
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) wake_pipe_[0] = wake_pipe_[1] = -1;
}

Server::~Server() {
  Stop();
  for (int fd : wake_pipe_) {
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
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

void Server::Start() { acceptor_ = std::thread([this] { AcceptLoop(); }); }

void Server::Finished(std::list<std::thread>::iterator self) {
  std::lock_guard lock(mu_);
  --active_;
  done_.push_back(self);
  changed_.notify_all();
}

void Server::Serve(int fd) {
  Connection connection(*this, fd);
  connection.Run();
}

void Server::AcceptLoop() {
  while (true) {
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return active_ < options_.max_connections || stopping_; });
      for (auto it : done_) {
        it->join();
        workers_.erase(it);
      }
      done_.clear();
      if (stopping_) return;
    }
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SetTimeout(fd, SO_RCVTIMEO, options_.io_timeout_ms);
    SetTimeout(fd, SO_SNDTIMEO, options_.io_timeout_ms);
    std::lock_guard lock(mu_);
    ++active_;
    open_fds_.push_back(fd);
    auto it = workers_.emplace(workers_.end());
    *it = std::thread([this, fd, it] {
      Serve(fd);
      Finished(it);
    });
  }
}

void Server::Stop() {
  if (stopping_.exchange(true)) return;
  if (wake_pipe_[1] >= 0) (void)!::write(wake_pipe_[1], "x", 1);
  changed_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  std::unique_lock lock(mu_);
  // Requests in progress get a moment to finish; then their sockets are shut.
  if (!changed_.wait_for(lock, std::chrono::seconds(2), [&] { return active_ == 0; })) {
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    changed_.wait(lock, [&] { return active_ == 0; });
  }
  for (auto& t : workers_) t.join();
  workers_.clear();
  done_.clear();
}

}  // namespace emu::http
