// The service request and response: the HTTP request record plus a request
// id and a client error that stops it from being sent; the answer with its
// status, ids and the service error parsed from a refusal.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "sdk/core/body.h"
#include "sdk/http/request.h"
#include "sdk/http/response.h"
#include "util/error.h"

namespace rz::sdk::core {

inline constexpr const char* kRequestIdHeader = "x-zev-request-id";
inline constexpr const char* kDebugIdHeader = "x-zev-debug-id";

// The most decoded bytes a JSON answer may have. The largest real answer, a
// listing page of 1000 entries with 1024-byte keys, is a few MiB even with
// every key byte escaped; anything past this is a broken or hostile service
// (a small gzip body can inflate a thousandfold) and is refused unread.
inline constexpr int64_t kMaxJsonAnswerBytes = int64_t{64} << 20;

class ZevRequest : public http::Request {
 public:
  const std::string& RequestId() const { return requestId_; }
  void SetRequestId(std::string id) { requestId_ = std::move(id); }
  const std::optional<Error>& ClientError() const { return clientError_; }
  void SetClientError(Error error) { clientError_ = std::move(error); }

  using http::Request::SetBody;
  // Stream and length from the body; a size of 1 or more also sets
  // "Content-Md5" and "Content-Length".
  void SetBody(const core::Body& body);
  // Gives the request an id (when it has none) and its header.
  void BuildHttpRequest();
  std::string String() const;

 private:
  std::string requestId_;
  std::optional<Error> clientError_;
};

class ZevResponse {
 public:
  bool IsFail() const { return statusCode_ >= 400; }
  int StatusCode() const { return statusCode_; }
  const std::string& StatusText() const { return statusText_; }
  const std::string& RequestId() const { return requestId_; }
  const std::string& DebugId() const { return debugId_; }
  std::string Header(std::string_view name) const { return response_.GetHeader(name); }
  std::map<std::string, std::string> Headers() const { return response_.GetHeaders(); }
  const Stream& Body() const { return response_.Body(); }
  void SetHttpResponse(http::Response response) { response_ = std::move(response); }
  const http::Response& HttpResponse() const { return response_; }
  std::chrono::nanoseconds ElapsedTime() const { return response_.ElapsedTime(); }
  const std::optional<Error>& ServiceError() const { return serviceError_; }

  // Status, ids, and for a refusal the service error (reading and closing the body).
  void ParseResponse();
  // Reads the whole body, closes it, and hands it to decode; an empty body
  // gives the end-of-input error. A body that decodes to more than limit bytes
  // is a client error and decode is not called.
  Error ParseJsonBody(const std::function<Error(const std::string&)>& decode,
                      int64_t limit = kMaxJsonAnswerBytes);
  // Closes the body, draining a short rest so the connection can be reused.
  void CloseBody();

 private:
  int statusCode_ = 0;
  std::string statusText_;
  std::string requestId_;
  std::string debugId_;
  http::Response response_;
  std::optional<Error> serviceError_;
};

}  // namespace rz::sdk::core
