// The answer of one HTTP exchange as the transport hands it over: status,
// headers under canonical names, content length and the body as a pull stream
// over the live connection, plus the time the exchange took up to the headers.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sdk/http/stream.h"

namespace rz::sdk::http {

// What the HTTP client returned.
struct RawResponse {
  int status_code = 0;
  std::string status;  // "404 Not Found"
  std::string proto;   // "HTTP/1.1"
  // In arrival order; names in canonical form.
  std::vector<std::pair<std::string, std::string>> header;
  int64_t content_length = -1;
  // Belongs to the caller, who reads and closes it.
  Stream body;
};

class Response {
 public:
  int StatusCode() const { return raw_.status_code; }
  const std::string& StatusText() const { return raw_.status; }
  const std::string& Protocol() const { return raw_.proto; }
  const RawResponse& HttpResponse() const { return raw_; }
  void SetHttpResponse(RawResponse raw) { raw_ = std::move(raw); }
  std::chrono::nanoseconds ElapsedTime() const { return elapsed_; }
  void SetElapsedTime(std::chrono::nanoseconds elapsed) { elapsed_ = elapsed; }

  // First value, name matched without regard to case; empty when absent.
  std::string GetHeader(std::string_view name) const;
  // Canonical name -> first value.
  std::map<std::string, std::string> GetHeaders() const;
  int64_t ContentLength() const { return raw_.content_length; }
  const Stream& Body() const { return raw_.body; }

 private:
  RawResponse raw_;
  std::chrono::nanoseconds elapsed_{0};
};

}  // namespace rz::sdk::http
