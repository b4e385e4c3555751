/*
 * Implements the probe's five service operations on top of the core client. Each builds a request
 * with a "/bucket" or "/bucket/object" URI, sends it, and turns the outcome into an sdkAnswer: the
 * error, plus the status and ids when the service answered. Downloads stream the body into a local
 * file through writeBodyToFile, which copies exactly the advertised Content-Length. The URL
 * download bypasses the signed client and goes through PlainExchange, or the transport's Execute
 * when none is set. Its answer is then parsed like a service response.
 */
#include "probe/probe_sdk.h"


#include <cerrno>
#include <charconv>

#include "platform/files.h"
#include "sdk/core/request.h"
#include "sdk/http/stream.h"
#include "sdk/http/transport.h"
#include "sdk/mox/json.h"
#include "sdk/mox/model.h"
#include "util/file.h"
#include "util/log.h"
#include "util/urlutil.h"

namespace rz::probe {


namespace {

using sdk::core::ZevRequest;
using sdk::core::ZevResponse;

serviceResp Summary(const ZevResponse& response) {
  return {response.StatusCode(), response.RequestId(), response.DebugId()};
}

ZevRequest NewRequest(const char* method, std::string uri) {
  ZevRequest r;
  r.SetMethod(method);
  r.SetUri(std::move(uri));
  return r;
}

// A body written to a file is counted against Content-Length, which a
// transparently decoded (gzip) answer would no longer carry.
void AskForPlainBytes(sdk::http::Request& request) { request.SetHeader("Accept-Encoding", "identity"); }

// After SendRequest: a service error comes with the answer's summary, any
// other failure without.
sdkAnswer Failed(const Error& err, const ZevResponse& response) {
  if (err.IsService()) return {Summary(response), err};
  return {std::nullopt, err};
}

Result<int64_t> ParseLength(const std::string& text) {
  int64_t n = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  // A leading '+' is skipped because from_chars alone rejects it, so "+42" gives 42, while "",
  // "+", "12x" or " 12" fail as invalid syntax.
  if (!text.empty() && *first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, n);
  // A value beyond int64, such as "9223372036854775808", is reported as out of range rather than
  // as invalid syntax.
  if (ec == std::errc::result_out_of_range) {
    return std::unexpected(Error::Message("strconv.ParseInt: parsing \"" + text + "\": value out of range"));
  }
  if (ec != std::errc() || ptr != last || first == last) {
    return std::unexpected(Error::Message("strconv.ParseInt: parsing \"" + text + "\": invalid syntax"));
  }
  return n;
}

}  // namespace

Error writeBodyToFile(const std::string& path, sdk::ReadCloser& body, const std::string& contentLength) {
  auto file = util::File::Open(path, platform::kOpenWrite | platform::kOpenCreate | platform::kOpenTruncate, 0644);
  if (!file) return file.error();
  auto want = ParseLength(contentLength);
  if (!want) return want.error();

  int64_t written = 0;
  // Copying goes through a 256 KiB buffer, and each read asks for no more than what remains of the
  // length, so bytes past Content-Length are never requested.
  std::string buf(256 * 1024, '\0');
  while (written < *want) {
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), *want - written));
    auto n = body.Read(buf.data(), chunk);
    if (!n) return n.error();
    // A zero-byte read ends the copy early; the size check below then turns the short body into an
    // error.
    if (*n == 0) break;
    if (const int err = platform::WriteAll(file->fd(), buf.data(), *n); err != 0) {
      return Error::FromErrno("write", path, err);
    }
    written += static_cast<int64_t>(*n);
  }
  // Example: with Content-Length 1000 and a body that ends after 600 bytes, written is 600 and
  // this error is returned. A length of 0 skips the loop and leaves an empty file.
  if (written != *want) return Error::Message("written content size does not match the response content");
  // The result of Close is the final result, so a failing close also fails the download.
  return file->Close();
}

namespace {

sdkAnswer PutBody(sdk::core::Client& client, const std::string& bucket, const std::string& object,
                  Result<sdk::core::Body> body) {
  if (!body) return {std::nullopt, body.error()};
  sdk::CloseOnExit closeBody{body->Stream()};  // also when the request never went out
  auto request = NewRequest("PUT", "/" + bucket + "/" + object);
  request.SetBody(*body);
  ZevResponse response;
  // A send failure returns at once; on success the body is closed unread, because only the status
  // and ids are needed.
  if (Error err = client.SendRequest(request, response)) return Failed(err, response);
  response.CloseBody();
  return {Summary(response), {}};
}

}  // namespace

sdkAnswer ProbeSdkImp::putObjectFromString(const std::string& bucket, const std::string& object,
                                           const std::string& content) {
  return PutBody(client_, bucket, object, sdk::core::NewBodyFromString(content));
}

sdkAnswer ProbeSdkImp::putObjectFromFile(const std::string& bucket, const std::string& object,
                                         const std::string& filePath) {
  return PutBody(client_, bucket, object, sdk::core::NewBodyFromFile(filePath));
}

sdkAnswer ProbeSdkImp::getOneObjectFromBucket(const std::string& bucket, std::string& objectName) {
  auto request = NewRequest("GET", "/" + bucket);
  // One key is enough: only the first listed object's name is used.
  request.SetParam("maxKeys", "1");
  ZevResponse response;
  if (Error err = client_.SendRequest(request, response)) {
    // A refusal to list is renamed so the suggestion table can give advice specific to listing
    // rather than the general AccessDenied text; the message, request id and status are kept.
    if (err.IsService() && err.code() == "AccessDenied") {
      err = Error::Service("AccessDeniedWhenGetOneObjectName", err.message(), err.request_id(), err.status());
    }
    return Failed(err, response);
  }
  sdk::mox::ListObjectsResult list;
  Error parsed = response.ParseJsonBody([&](const std::string& text) { return sdk::mox::FromJson(text, list); });
  // A body that cannot be read as a listing returns the parse error without a summary.
  if (parsed) return {std::nullopt, parsed};
  // A missing Contents and an empty one are treated alike: both give ServerReturnEmptyObjectList
  // with the answer's request id and status.
  if (!list.Contents || list.Contents->empty()) {
    return {Summary(response), Error::Service(std::string(ServerReturnEmptyObjectList), "Mox return a empty object list",
                                              response.RequestId(), response.StatusCode())};
  }
  objectName = list.Contents->front().Key;
  return {Summary(response), {}};
}

sdkAnswer ProbeSdkImp::getObject(const std::string& bucket, const std::string& object, const std::string& localFile) {
  auto request = NewRequest("GET", "/" + bucket + "/" + object);
  AskForPlainBytes(request);
  ZevResponse response;
  if (Error err = client_.SendRequest(request, response)) return Failed(err, response);
  // The body is closed on every return below, including a failed write.
  sdk::CloseOnExit closeBody{response.Body()};
  // A successful answer without a body is reported as end of input.
  if (!response.Body()) return {std::nullopt, Error::EndOfInput()};
  if (Error err = writeBodyToFile(localFile, *response.Body(), response.Header("Content-Length"))) {
    return {std::nullopt, err};
  }
  return {Summary(response), {}};
}

sdkAnswer ProbeSdkImp::getObjectFromUrl(const std::string& url, const std::string& localFile) {
  auto parsed = util::ParseUrl(url);
  if (!parsed) return {std::nullopt, parsed.error()};
  sdk::http::Request request;
  request.SetMethod("GET");
  // A URL without a scheme is fetched over HTTP, and its raw query is split into request
  // parameters.
  request.SetProtocol(parsed->scheme.empty() ? "http" : parsed->scheme);
  request.SetHost(parsed->host);
  request.SetUri(parsed->path);
  request.SetParams(util::ParseQuery(parsed->rawQuery));
  request.SetHeader("User-Agent", std::string(PROBE_AGENT));
  AskForPlainBytes(request);

  auto exchange = PlainExchange ? PlainExchange : &sdk::http::Execute;
  auto answer = exchange(request);
  if (!answer) {
    RZ_INFOF("get %s failed: %s", url, answer.error().text());
    // The transport's own error is only logged; the caller sees a generic client error with no
    // summary.
    return {std::nullopt, Error::Client("execute http request failed!")};
  }
  ZevResponse response;
  response.SetHttpResponse(std::move(*answer));
  // Status, ids, and for a refusal the service's JSON error document.
  response.ParseResponse();
  // A refused download returns the service's parsed error together with the summary, so the report
  // can still show its request and debug ids.
  if (response.IsFail()) return {Summary(response), *response.ServiceError()};
  sdk::CloseOnExit closeBody{response.Body()};
  if (!response.Body()) return {std::nullopt, Error::EndOfInput()};
  if (Error err = writeBodyToFile(localFile, *response.Body(), response.Header("Content-Length"))) {
    return {std::nullopt, err};
  }
  return {Summary(response), {}};
}

}  // namespace rz::probe
