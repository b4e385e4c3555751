// Request signing with the "zev-auth-v1" scheme: a canonical form of method,
// path, query and chosen headers, HMAC-SHA256 under a key derived from the
// secret and the auth-string prefix. The secret key is used only as HMAC key:
// it is never sent, logged or put into any text.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sdk/http/request.h"

namespace rz::sdk::auth {

inline constexpr const char* ZEV_AUTH_VERSION = "zev-auth-v1";
inline constexpr const char* SIGN_JOINER = "\n";
inline constexpr const char* SIGN_HEADER_JOINER = ";";
inline constexpr int64_t DEFAULT_EXPIRE_SECONDS = 1800;
const std::set<std::string>& DEFAULT_HEADERS_TO_SIGN();

struct ZevCredentials {
  std::string AccessKeyId;
  std::string SecretAccessKey;
  std::string SessionToken;
};

struct SignOptions {
  std::set<std::string> HeadersToSign;  // lower-case names
  int64_t Timestamp = 0;                // 0: now
  int64_t ExpireSeconds = DEFAULT_EXPIRE_SECONDS;  // -1: never expires
};

class Signer {
 public:
  virtual ~Signer() = default;
  // Adds "Authorization" (and the security token header when there is one).
  // A null request or credentials is logged and leaves the request unsigned.
  virtual void Sign(http::Request* request, const ZevCredentials* credentials, const SignOptions& options) const = 0;
};

class ZevV1Signer : public Signer {
 public:
  void Sign(http::Request* request, const ZevCredentials* credentials, const SignOptions& options) const override;
};

// Seconds since 1970-01-01 UTC.
int64_t NowUTCSeconds();
// 2017-06-01T08:00:00Z
std::string FormatISO8601Date(int64_t seconds);

// The canonical pieces, exposed for tests and diagnostics.
std::string getCanonicalURIPath(const std::string& path);
std::string getCanonicalQueryString(const std::map<std::string, std::string>& params);
// (lines joined by "\n", sorted lower-case names of the signed headers)
std::pair<std::string, std::vector<std::string>> getCanonicalHeaders(const std::map<std::string, std::string>& headers,
                                                                     const std::set<std::string>& names_to_sign);
std::string CanonicalRequest(const http::Request& request, const std::set<std::string>& names_to_sign);

}  // namespace rz::sdk::auth
