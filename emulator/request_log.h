// The request log read through the admin endpoint: one entry per answered
// request (endpoint, method, path, query, status, body bytes in and out), so tests
// can prove from the outside what the client sent. Thread-safe; bounded.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace emu {

struct LogEntry {
  std::string endpoint;
  std::string method;
  std::string path;   // percent-decoded
  std::string query;  // raw query text
  int status = 0;     // 0: the connection was reset without an answer
  int64_t bytes_in = 0;
  int64_t bytes_out = 0;
  std::string request_id;
  // The byte range asked for: the Range header, or the copy-source range of a
  // part copy; empty when none was given.
  std::string range;
};

class RequestLog {
 public:
  static constexpr size_t kMaxEntries = 100000;
  void Add(LogEntry entry);
  void Clear();
  // Entries in arrival order, optionally of one endpoint only.
  nlohmann::json ToJson(const std::string& endpoint) const;

 private:
  mutable std::mutex mu_;
  uint64_t next_seq_ = 1;
  std::deque<std::pair<uint64_t, LogEntry>> entries_;
};

// Body bytes of the request being served on this thread; the HTTP server serves
// each connection on one thread, so body readers and the log entry meet here.
struct RequestStats {
  int64_t bytes_in = 0;
  bool logged = false;  // already recorded (a reset or a cut answer)
  std::string request_id;
};
RequestStats& CurrentStats();

}  // namespace emu
