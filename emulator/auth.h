// Checks the zev-auth-v1 signature of a received request, from the Authorization
// header or the "authorization" query parameter of a presigned URL. Written from
// the published scheme alone; shares only digest primitives with the client.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "http_text.h"
#include "util/error.h"

namespace emu {

// The request as the emulator received it, before any interpretation.
struct ReceivedRequest {
  std::string method;
  std::string path;  // percent-decoded, exactly as the client wrote it
  QueryParams params;
  std::vector<std::pair<std::string, std::string>> headers;  // names as received

  const std::string* Header(std::string_view lower_name) const;
};

// Parsed "zev-auth-v1/AK/DATE/EXPIRE/SIGNED;HEADERS/SIGNATURE".
struct AuthString {
  std::string access_key;
  std::string sign_date;  // as sent
  std::string expire;     // as sent
  int64_t sign_time = 0;
  int64_t expire_seconds = 0;
  std::vector<std::string> signed_headers;
  std::string signature;
};

rz::Result<AuthString> ParseAuthString(const std::string& text);

std::string CanonicalUri(const std::string& path);
std::string CanonicalQuery(const QueryParams& params);
// Lines for the named headers; a named header that was not received yields an error.
rz::Result<std::string> CanonicalHeaders(const ReceivedRequest& request, const std::vector<std::string>& names);
rz::Result<std::string> CanonicalRequest(const ReceivedRequest& request, const std::vector<std::string>& names);
// 64 hex digits, the signature the secret key gives for that auth string and request.
std::string Signature(const std::string& secret_key, const AuthString& auth, const std::string& canonical_request);

struct Caller {
  bool anonymous = true;
  std::string access_key;
};

// Who sent the request. Unsigned requests are anonymous; a signed one must name a
// known key, carry a matching signature and be within its validity (-1: forever).
// Refusals are service errors with the code and status the service answers.
rz::Result<Caller> Authenticate(const ReceivedRequest& request, const std::map<std::string, std::string>& keys,
                                int64_t now);

}  // namespace emu
