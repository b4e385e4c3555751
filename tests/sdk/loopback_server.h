// A scripted HTTP/1.1 server on 127.0.0.1 for the SDK tests: it records every
// request as it arrived on the wire and answers each one with the next scripted
// reply (or 200 with an empty body once the script runs out). A reply can also
// cut the connection with a reset after part of the request body.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace rz::test {

// One parsed request. Headers keep their wire order and any duplicates, so Header returns the
// first match.
struct RecordedRequest {
  std::string method;
  std::string target;  // as on the request line
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int connection = 0;  // 1 for the first accepted connection, and so on

  // Names are compared ASCII-case-insensitively. The result is nullopt when the name is absent, so
  // tests can compare it with an optional or a string directly.
  std::optional<std::string> Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        return value;
      }
    }
    return std::nullopt;
  }
  // Everything before the first '?', or the whole target when there is no query.
  std::string Path() const { return target.substr(0, target.find('?')); }
  std::string Query() const {
    auto q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
  }
};

// One scripted answer. Serve checks reset_after before reading the body and hang after it;
// stall_after and close_delimited take effect only after the reply is written.
struct Reply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set: read this many body bytes, then reset the connection unanswered.
  std::optional<size_t> reset_after;
  // No Content-Length line; the body ends when the connection closes.
  bool close_delimited = false;
  // Never answer; wait until the client gives up and closes.
  bool hang = false;
  // After writing the reply (which may promise more body than it holds),
  // send nothing more until the client closes.
  bool stall_after = false;

  // Content-Length is left for Serve to add from the body size unless it is set through With.
  static Reply Status(int status, std::string reason, std::string body = {}) {
    Reply r;
    r.status = status;
    r.reason = std::move(reason);
    r.body = std::move(body);
    return r;
  }
  // Returns *this so calls chain. Headers go out in the order they were added, and a
  // Content-Length given here stops Serve from adding its own.
  Reply& With(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  static Reply Hang() {
    Reply r;
    r.hang = true;
    return r;
  }
  // The reply keeps status 200, but Serve resets the connection before writing it.
  static Reply Reset(size_t after_body_bytes) {
    Reply r;
    r.reset_after = after_body_bytes;
    return r;
  }
};

// One acceptor thread plus one worker thread per connection. script_, requests_ and open_fds_ are
// shared under mu_, and replies are handed out in the order the workers parse requests, whichever
// connection they come on.
class LoopbackServer {
 public:
  LoopbackServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back the one it chose.
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The acceptor starts only once port_ is set, so endpoint() is ready as soon as the
    // constructor returns.
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  ~LoopbackServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    // Shutting down the listening socket wakes the blocked accept. Joining the acceptor first
    // means workers_ stops growing before it is walked below.
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      // Shutting down each open connection makes its worker's blocked read return, so the joins
      // that follow can finish.
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    ::close(listen_fd_);
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string hostport() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string endpoint() const { return "http://" + hostport(); }

  void Push(Reply reply) {
    std::lock_guard lock(mu_);
    script_.push_back(std::move(reply));
  }
  // A copy is returned, so callers can keep it while workers go on appending.
  std::vector<RecordedRequest> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  RecordedRequest Last() const {
    std::lock_guard lock(mu_);
    return requests_.empty() ? RecordedRequest{} : requests_.back();
  }
  int Connections() const { return connections_.load(); }

 private:
  void AcceptLoop() {
    while (!stopping_) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // An accept failure after shutdown ends the loop; any other failure is retried.
        if (stopping_) return;
        continue;
      }
      int number = ++connections_;
      std::lock_guard lock(mu_);
      open_fds_.push_back(fd);
      // The fd is registered before its worker starts, so the destructor can shut it down even if
      // Serve has not read anything yet.
      workers_.emplace_back([this, fd, number] { Serve(fd, number); });
    }
  }

  // Reads up to "\r\n\r\n"; false when the peer went away first.
  static bool ReadHead(int fd, std::string& pending, std::string& head) {
    for (;;) {
      auto end = pending.find("\r\n\r\n");
      if (end != std::string::npos) {
        // head keeps the last header's "\r\n" so the header loop in Serve finds every line
        // terminated. pending keeps the bytes after the blank line, which are body bytes or the
        // start of the next request.
        head = pending.substr(0, end + 2);
        pending.erase(0, end + 4);
        return true;
      }
      char buf[65536];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      pending.append(buf, static_cast<size_t>(n));
    }
  }

  // If the peer closes early, body takes whatever arrived and the result is false. Bytes past want
  // stay in pending: with want 10 and 14 bytes pending, the body gets 10 and 4 are kept.
  static bool ReadBody(int fd, std::string& pending, size_t want, std::string& body) {
    while (pending.size() < want) {
      char buf[65536];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) {
        body = std::move(pending);
        pending.clear();
        return false;
      }
      pending.append(buf, static_cast<size_t>(n));
    }
    body = pending.substr(0, want);
    pending.erase(0, want);
    return true;
  }

  static void WriteAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE; the
      // loop then gives up quietly.
      ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

  void Serve(int fd, int number) {
    std::string pending;
    for (;;) {
      std::string head;
      if (!ReadHead(fd, pending, head)) break;
      RecordedRequest req;
      req.connection = number;
      auto line_end = head.find("\r\n");
      std::string line = head.substr(0, line_end);
      auto s1 = line.find(' ');
      auto s2 = line.find(' ', s1 + 1);
      req.method = line.substr(0, s1);
      // The target is the text between the first two spaces: "GET /b?acl= HTTP/1.1" gives
      // "/b?acl=".
      req.target = line.substr(s1 + 1, s2 - s1 - 1);
      size_t pos = line_end + 2;
      size_t length = 0;
      while (pos < head.size()) {
        auto e = head.find("\r\n", pos);
        std::string h = head.substr(pos, e - pos);
        pos = e + 2;
        auto colon = h.find(':');
        std::string name = h.substr(0, colon);
        std::string value = colon + 1 < h.size() ? h.substr(colon + 1) : "";
        value.erase(0, value.find_first_not_of(' '));
        req.headers.emplace_back(name, value);
        // Without a Content-Length, length stays 0 and the request is taken to have no body.
        if (strcasecmp(name.c_str(), "Content-Length") == 0) length = std::stoul(value);
      }
      Reply reply;
      {
        std::lock_guard lock(mu_);
        // Once the script is empty, the default Reply (200 OK with an empty body) is used.
        if (!script_.empty()) {
          reply = std::move(script_.front());
          script_.pop_front();
        }
      }
      if (reply.reset_after) {
        // This reads the lesser of the declared length and reset_after, so the reset never waits
        // for bytes the client will not send.
        ReadBody(fd, pending, std::min(length, *reply.reset_after), req.body);
        Record(std::move(req));
        // Lingering on with a zero timeout makes the close after the loop send a reset instead of
        // an orderly end.
        linger lg{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        break;
      }
      // The request is recorded even when its body came short, so tests can see partial uploads.
      bool complete = ReadBody(fd, pending, length, req.body);
      bool head_only = req.method == "HEAD";
      Record(std::move(req));
      if (!complete) break;
      if (reply.hang) {
        char sink[4096];
        // The request is already recorded; no reply is ever written, and the worker only waits for
        // the client to close.
        while (::read(fd, sink, sizeof sink) > 0) {
        }
        break;
      }
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
      bool has_length = false;
      for (const auto& [name, value] : reply.headers) {
        out += name + ": " + value + "\r\n";
        has_length |= strcasecmp(name.c_str(), "Content-Length") == 0;
      }
      // The computed Content-Length is skipped when the script set one or when the body ends at
      // close.
      if (!has_length && !reply.close_delimited) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      if (reply.close_delimited) out += "Connection: close\r\n";
      out += "\r\n";
      // A HEAD reply keeps its headers, including a Content-Length for the body, but sends no body
      // bytes.
      if (!head_only) out += reply.body;
      WriteAll(fd, out);
      if (reply.stall_after) {
        char sink[4096];
        while (::read(fd, sink, sizeof sink) > 0) {
        }
        break;
      }
      // A close-delimited body ends only when the connection closes, so this connection serves no
      // further requests.
      if (reply.close_delimited) break;
    }
    std::lock_guard lock(mu_);
    // The fd is removed under mu_ before it is closed, so the destructor never shuts down a
    // descriptor number the system may already have reused.
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::close(fd);
  }

  void Record(RecordedRequest req) {
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(req));
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  // Replies not yet used, taken from the front by Serve.
  std::deque<Reply> script_;
  std::vector<RecordedRequest> requests_;
  // Connections still being served; the destructor shuts each one down.
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 where nothing listens: connecting is refused.
inline int RefusingPort() {
  // Binds an ephemeral loopback port, reads its number, then closes the socket so that nothing
  // listens there.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace rz::test
