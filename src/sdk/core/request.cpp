/*
 * Fills service requests with a body and a request id, and interprets answers. ParseResponse
 * records the status and ids of every answer. For a status of 400 or more it builds the service
 * error from the JSON body, or from the status when the body is empty. ParseJsonBody reads a
 * success body within a byte limit and hands it to the caller's decoder. Both close the answer's
 * body.
 */
#include "sdk/core/request.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sdk/http/uri.h"

namespace rz::sdk::core {

void ZevRequest::SetBody(const core::Body& body) {
  http::Request::SetBody(body.Stream());
  SetLength(body.Size());
  // A size of 0 or a negative size sets the length but no MD5 or length header.
  if (body.Size() > 0) {
    SetHeader("Content-Md5", body.ContentMD5());
    SetHeader("Content-Length", std::to_string(body.Size()));
  }
}

void ZevRequest::BuildHttpRequest() {
  // An id is created only once, so every send of the same request carries the same id.
  if (requestId_.empty()) requestId_ = NewRequestId();
  SetHeader(kRequestIdHeader, requestId_);
}

std::string ZevRequest::String() const {
  std::string out = "requestId=";
  out += requestId_;
  if (clientError_) return out + ", client error: " + clientError_->text();
  return out + "\n" + http::Request::String();
}

namespace {

// Service error code for an answer without body.
std::string CodeFromStatus(int status, const std::string& status_text) {
  switch (status) {
    case 400: return "InvalidHTTPRequest";
    case 403: return "AccessDenied";
    case 412: return "PreconditionFailed";
    case 500: return "InternalError";
    default: break;
  }
  std::string code;
  auto space = status_text.find(' ');
  // Example: a status text of "404 Not Found" gives "NotFound"; a text without a space gives an
  // empty code.
  if (space == std::string::npos) return code;
  for (char c : status_text.substr(space + 1))
    if (c != ' ') code += c;
  return code;
}

// Fills the fields whose keys match without regard to case; false when the
// body is not a JSON object of the right types.
bool DecodeServiceError(const std::string& body, std::string& code, std::string& message, std::string& request_id,
                        int& status) {
  // Parsing without exceptions turns bad JSON into a discarded value; a JSON null body is accepted
  // and leaves every field as passed in.
  auto doc = nlohmann::ordered_json::parse(body, nullptr, false);
  if (doc.is_discarded()) return false;
  if (doc.is_null()) return true;
  if (!doc.is_object()) return false;
  for (const auto& [key, value] : doc.items()) {
    if (value.is_null()) continue;
    std::string* text = nullptr;
    // Keys that differ only in case fill the same field, and ordered_json keeps document order, so
    // the later key wins; other keys are ignored.
    if (http::EqualFold(key, "code")) text = &code;
    else if (http::EqualFold(key, "message")) text = &message;
    else if (http::EqualFold(key, "requestId")) text = &request_id;
    if (text != nullptr) {
      if (!value.is_string()) return false;
      *text = value.get<std::string>();
    } else if (http::EqualFold(key, "statusCode")) {
      if (!value.is_number_integer()) return false;
      status = value.get<int>();
    }
  }
  return true;
}

bool IsBlank(const std::string& s) {
  return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

// An error body is small; this caps what a broken server can make us hold.
constexpr int64_t kMaxErrorBody = 4 << 20;

}  // namespace

void ZevResponse::ParseResponse() {
  statusCode_ = response_.StatusCode();
  statusText_ = response_.StatusText();
  requestId_ = response_.GetHeader(kRequestIdHeader);
  debugId_ = response_.GetHeader(kDebugIdHeader);
  if (statusCode_ < 400) return;

  std::string code;
  // Defaults come from the status line and headers and are kept for any field the body does not
  // give.
  std::string message = statusText_;
  std::string request_id = requestId_;
  int status = statusCode_;
  std::string body;
  if (const auto& stream = response_.Body()) {
    auto all = ReadAll(*stream, kMaxErrorBody);
    // A failed read leaves body empty, so the error falls back to the code derived from the
    // status.
    if (all) body = std::move(*all);
    stream->Close();
  }
  if (!body.empty()) {
    if (!DecodeServiceError(body, code, message, request_id, status)) {
      // Uses the header request id and the actual status, not values half-filled by the failed
      // decode.
      serviceError_ = Error::Service("MalformedJSON", "Service json error message decode failed", requestId_, statusCode_);
      return;
    }
  } else {
    code = CodeFromStatus(statusCode_, statusText_);
  }
  serviceError_ = Error::Service(code, message, request_id, status);
}

Error ZevResponse::ParseJsonBody(const std::function<Error(const std::string&)>& decode, int64_t limit) {
  const auto& stream = response_.Body();
  if (!stream) return Error::EndOfInput();
  // One byte past the limit tells a body of exactly limit bytes from a longer one.
  auto all = ReadAll(*stream, limit + 1);
  // Closed before any check, so every return path leaves the body closed.
  stream->Close();
  if (!all) return all.error();
  if (static_cast<int64_t>(all->size()) > limit) {
    return Error::Client(fmt::format("the service's answer is larger than {} bytes, the limit for a JSON answer", limit));
  }
  if (IsBlank(*all)) return Error::EndOfInput();
  return decode(*all);
}

void ZevResponse::CloseBody() {
  if (const auto& stream = response_.Body()) stream->Close();
}

}  // namespace rz::sdk::core
