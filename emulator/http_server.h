// A small HTTP/1.1 server for the emulator's endpoints: keep-alive, bodies by
// Content-Length or chunked, 100-continue on first body read, header values kept
// exactly as received, and the connection faults the fault rules need. Slow or
// idle clients cannot hold its serving threads: those only ever see whole heads.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "util/error.h"

namespace emu::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive lookup of the first header of that name; null when absent.
const std::string* FindHeader(const Headers& headers, std::string_view name);

class Connection;

struct Request {
  std::string method;
  std::string target;   // as received: path and raw query
  std::string version;  // "HTTP/1.1"
  Headers headers;      // arrival order, values as received (no decoding)

  const std::string* Header(std::string_view name) const { return FindHeader(headers, name); }
  std::string HeaderValue(std::string_view name) const;
  bool HasHeader(std::string_view name) const { return Header(name) != nullptr; }

  // Feeds the body to receiver in large pieces as it arrives (sending "100
  // Continue" first when the client waits for it). False when the stream broke or
  // the receiver refused; the connection is then closed after the answer.
  // A second call delivers nothing.
  bool ReadBody(const std::function<bool(const char*, size_t)>& receiver);
  // True while the client still waits for "100 Continue" before it sends a body;
  // such a body is not worth draining, the connection is closed instead.
  bool AwaitsContinue() const;

  Connection* connection = nullptr;  // set by the server
};

// Fills buffer with body bytes from offset; returns the count, <= 0 on failure.
using BodyProvider = std::function<ssize_t(int64_t offset, char* buffer, size_t size)>;

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  BodyProvider provider;         // when set, streams provider_length bytes instead of body
  int64_t provider_length = 0;
  int64_t cut_after = -1;        // >= 0: send only this many body bytes, then close
  bool unframed = false;         // no Content-Length: the body ends where the connection closes
  bool reset = false;            // answer nothing and reset the connection

  const std::string* Header(std::string_view name) const { return FindHeader(headers, name); }
  std::string HeaderValue(std::string_view name) const;
  bool HasHeader(std::string_view name) const { return Header(name) != nullptr; }
  // Replaces every header of that name.
  void SetHeader(std::string_view name, std::string value);
  void EraseHeader(std::string_view name);
  void SetContent(std::string content, std::string content_type);
  void SetProvider(int64_t length, std::string content_type, BodyProvider body_provider);
  int64_t BodyLength() const { return provider ? provider_length : static_cast<int64_t>(body.size()); }
};

using Handler = std::function<void(Request&, Response&)>;

struct ServerOptions {
  int max_connections = 128;          // requests served at once (serving threads); more wait their turn
  int max_open = 4096;                // open connections; at the limit the longest idle one is closed
  int idle_timeout_ms = 5000;         // connection without the first byte of a request
  int header_timeout_ms = 5000;       // from a request's first byte to the end of its header block
  int io_timeout_ms = 60000;          // one body read or answer write making no progress
  size_t max_header_bytes = 64 << 10;  // request line and headers together
};

// One listening socket. A polling thread accepts connections and collects each
// request's head; a complete head goes to a serving thread, which may block in
// the handler and keeps the connection until its answer is sent. Stop (or the
// destructor) stops accepting, closes waiting connections, lets requests in
// progress finish for a moment, and joins every thread.
class Server {
 public:
  Server(Handler handler, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Answers requests the server refuses itself (malformed, headers too large)
  // after the status is set, so that they can be completed like any other.
  void SetErrorHandler(Handler handler) { error_handler_ = std::move(handler); }

  // Binds and listens; "localhost" is 127.0.0.1, port 0 picks a free one.
  // Returns the port.
  rz::Result<int> Listen(const std::string& host, int port);
  void Start();
  void Stop();

 private:
  friend class Connection;
  using ConnectionPtr = std::unique_ptr<Connection>;
  void PollLoop();
  void WorkerLoop();
  // Both take mu_ themselves.
  void Dispatch(ConnectionPtr connection);
  void HandBack(ConnectionPtr connection);

  Handler handler_;
  Handler error_handler_;
  ServerOptions options_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};    // readable once Stop begins
  int notify_pipe_[2] = {-1, -1};  // a byte each time a connection is handed back to the poller
  std::atomic<bool> stopping_{false};
  std::atomic<int> open_{0};
  std::thread poller_;

  std::mutex mu_;
  std::condition_variable work_;     // ready_ gained a connection, or the poller ended
  std::condition_variable changed_;  // a serving thread finished a connection
  std::deque<ConnectionPtr> ready_;  // complete heads (or refusals) waiting for a serving thread
  std::vector<ConnectionPtr> inbox_;  // handed back to the poller
  std::vector<std::thread> workers_;
  std::vector<int> serving_fds_;
  int idle_workers_ = 0;
  int busy_ = 0;
  bool poller_done_ = false;
};

}  // namespace emu::http
