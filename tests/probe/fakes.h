// Test doubles for the probe: a service client that answers from a script and
// records what it was asked, and canned HTTP answers for the plain GET.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/core/client.h"
#include "sdk/core/request.h"
#include "sdk/http/response.h"

namespace rz::probe::test {

struct Canned {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool withLength = true;  // add Content-Length for the body
};

inline sdk::http::Response MakeResponse(const Canned& c) {
  sdk::http::RawResponse raw;
  raw.status_code = c.status;
  raw.status = std::to_string(c.status) + (c.status < 400 ? " OK" : " Refused");
  raw.proto = "HTTP/1.1";
  raw.header = c.headers;
  raw.header.emplace_back("X-Zev-Request-Id", "req-1");
  raw.header.emplace_back("X-Zev-Debug-Id", "dbg-1");
  if (c.withLength) {
    raw.header.emplace_back("Content-Length", std::to_string(c.body.size()));
    raw.content_length = static_cast<int64_t>(c.body.size());
  }
  raw.body = std::make_shared<sdk::StringReader>(c.body);
  sdk::http::Response r;
  r.SetHttpResponse(std::move(raw));
  return r;
}

// Answers every request with `answer` (or fails it with `failure`), the way
// the service client does: a status of 400 or more is its service error.
class ScriptedClient : public sdk::core::Client {
 public:
  Error SendRequest(sdk::core::ZevRequest& request, sdk::core::ZevResponse& response) override {
    method = request.Method();
    uri = request.Uri();
    params = request.Params();
    headers = request.Headers();
    body.clear();
    if (request.Body()) {
      char buf[65536];
      for (;;) {
        auto n = request.Body()->Read(buf, sizeof buf);
        if (!n || *n == 0) break;
        body.append(buf, *n);
      }
    }
    ++calls;
    if (failure) return *failure;
    response = sdk::core::ZevResponse();
    response.SetHttpResponse(MakeResponse(answer));
    response.ParseResponse();
    if (response.IsFail()) return *response.ServiceError();
    return {};
  }
  Error SendRequestFromBytes(sdk::core::ZevRequest& request, sdk::core::ZevResponse& response,
                             std::string_view) override {
    return SendRequest(request, response);
  }

  Canned answer;
  std::optional<Error> failure;
  int calls = 0;
  std::string method, uri, body;
  std::map<std::string, std::string> params, headers;
};

}  // namespace rz::probe::test
