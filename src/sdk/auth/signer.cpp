/*
 * Signs HTTP requests for the service. A canonical request is built from the method, the encoded
 * path, the sorted query and the selected headers, joined by SIGN_JOINER. It is signed with an
 * HMAC-SHA256 key derived from the secret and a prefix of version, access key, UTC date and
 * expiry, and the result becomes the Authorization header. CanonicalRequest uses the same
 * canonical helpers. SigningKey shares the last derived key across threads. The signed header list
 * comes from the same pass that builds the header lines, so the two stay in step.
 */
#include "sdk/auth/signer.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>

#include "fmt/format.h"
#include "platform/clock.h"
#include "sdk/http/uri.h"
#include "util/digest.h"
#include "util/log.h"

namespace rz::sdk::auth {

using http::ToLower;
using http::UriEncode;

const std::set<std::string>& DEFAULT_HEADERS_TO_SIGN() {
  // The names are lowercase because getCanonicalHeaders lowercases each header before looking it
  // up here.
  static const std::set<std::string> names{"host", "content-length", "content-type", "content-md5"};
  return names;
}

int64_t NowUTCSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string FormatISO8601Date(int64_t seconds) {
  // The value is whole seconds in UTC; 0 formats as "1970-01-01T00:00:00Z".
  const std::tm tm = platform::UtcCalendar(seconds);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string getCanonicalURIPath(const std::string& path) {
  if (path.empty()) return "/";
  std::string_view rest = path;
  // A leading slash is dropped before encoding and then put back, so a path with or without one
  // gives the same canonical path.
  if (rest.starts_with('/')) rest.remove_prefix(1);
  std::string out = "/";
  out += UriEncode(rest, false);
  return out;
}

std::string getCanonicalQueryString(const std::map<std::string, std::string>& params) {
  std::vector<std::string> pieces;
  for (const auto& [name, value] : params) {
    // An authorization parameter, in any letter case, is never part of what is signed.
    if (ToLower(name) == "authorization") continue;
    pieces.push_back(UriEncode(name, true) + "=" + UriEncode(value, true));
  }
  // The encoded "name=value" pieces are sorted, so the order follows the encoded form; an empty
  // map gives an empty string.
  std::sort(pieces.begin(), pieces.end());
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += '&';
    out += pieces[i];
  }
  return out;
}

namespace {
std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}
}  // namespace

std::pair<std::string, std::vector<std::string>> getCanonicalHeaders(const std::map<std::string, std::string>& headers,
                                                                     const std::set<std::string>& names_to_sign) {
  std::vector<std::string> lines;
  std::vector<std::string> names;
  for (const auto& [name, value] : headers) {
    std::string lower = ToLower(name);
    if (lower == "authorization") continue;
    // Besides the requested names, every x-zev- header is signed except x-zev-request-id.
    bool take = names_to_sign.contains(lower) || (lower.starts_with("x-zev-") && lower != "x-zev-request-id");
    if (!take) continue;
    // The value is trimmed of surrounding whitespace before encoding, and the name is encoded in
    // lowercase.
    lines.push_back(UriEncode(lower, true) + ":" + UriEncode(TrimSpace(value), true));
    names.push_back(lower);
  }
  std::sort(lines.begin(), lines.end());
  // The map orders by original-case names, so both lists are sorted again after lowercasing:
  // "Host" and "content-type" come out as content-type, then host.
  std::sort(names.begin(), names.end());
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += SIGN_JOINER;
    joined += lines[i];
  }
  return {joined, names};
}

namespace {

// Method, path, query and the canonical header lines, one per line.
std::string JoinCanonicalRequest(const http::Request& request, const std::string& canonical_headers) {
  return request.Method() + SIGN_JOINER + getCanonicalURIPath(request.Uri()) + SIGN_JOINER +
         getCanonicalQueryString(request.Params()) + SIGN_JOINER + canonical_headers;
}

}  // namespace

std::string CanonicalRequest(const http::Request& request, const std::set<std::string>& names_to_sign) {
  return JoinCanonicalRequest(request, getCanonicalHeaders(request.Headers(), names_to_sign).first);
}

namespace {

// The key for one secret and one second's prefix, ready to sign: a sync signs
// many requests in the same second, so the last key derived is kept. Shared
// under a lock rather than per thread: a thread-local object with a destructor
// is not safe at thread exit with every C++ runtime we build for.
digest::HmacSha256Key SigningKey(const std::string& secret, const std::string& prefix) {
  struct Last {
    std::mutex mu;
    std::string secret;
    std::string prefix;
    std::optional<digest::HmacSha256Key> key;
  };
  static Last* last = new Last();  // never destroyed: worker threads may sign while the process exits
  {
    std::lock_guard lock(last->mu);
    // A cache hit needs both the same secret and the same prefix; the prefix holds the date to the
    // second and the expiry, so a new second or a new expiry derives a new key.
    if (last->key && last->prefix == prefix && last->secret == secret) return *last->key;
  }
  // The key is derived outside the lock so other threads do not wait on the HMAC; if two threads
  // miss together, both derive it and the later one is stored.
  digest::HmacSha256Key key(digest::HmacSha256Hex(secret, prefix));
  std::lock_guard lock(last->mu);
  last->secret = secret;
  last->prefix = prefix;
  last->key = key;
  return key;
}

}  // namespace

void ZevV1Signer::Sign(http::Request* request, const ZevCredentials* credentials, const SignOptions& options) const {
  if (request == nullptr) {
    RZ_FATALF("request should not be null for sign");
    return;
  }
  if (credentials == nullptr) {
    RZ_FATALF("credentials should not be null for sign");
    return;
  }
  // A non-zero Timestamp in the options fixes the signing time; zero means the current time.
  std::string sign_date = FormatISO8601Date(options.Timestamp != 0 ? options.Timestamp : NowUTCSeconds());
  // The token header is set before the headers are canonicalized, so it takes part in signing
  // under the same rules as any other header.
  if (!credentials->SessionToken.empty()) request->SetHeader(http::kSecurityTokenHeader, credentials->SessionToken);

  std::string prefix = std::string(ZEV_AUTH_VERSION) + "/" + credentials->AccessKeyId + "/" + sign_date + "/" +
                       std::to_string(options.ExpireSeconds);
  // Example: for version V, key AK, time 0 and expiry 1800, the prefix is
  // "V/AK/1970-01-01T00:00:00Z/1800".
  const digest::HmacSha256Key signing_key = SigningKey(credentials->SecretAccessKey, prefix);

  auto [canonical_headers, names] = getCanonicalHeaders(request->Headers(), options.HeadersToSign);
  std::string signed_headers;
  for (size_t i = 0; i < names.size(); ++i) {
    // The names arrive sorted from getCanonicalHeaders, so this list matches the order of the
    // canonical header lines.
    if (i) signed_headers += SIGN_HEADER_JOINER;
    signed_headers += names[i];
  }
  std::string canonical_request = JoinCanonicalRequest(*request, canonical_headers);
  RZ_DEBUGF("CanonicalRequest data:\n%s", canonical_request);

  std::string signature = signing_key.Hex(canonical_request);
  // Any Authorization header already present is left out of both the canonical headers and this
  // list, so signing the same request again at the same time gives the same value.
  std::string authorization = prefix + "/" + signed_headers + "/" + signature;
  RZ_INFOF("Authorization=%s", authorization);
  request->SetHeader("Authorization", authorization);
}

}  // namespace rz::sdk::auth
