/*
 * Verifies zev-auth-v1 signatures on received requests. Authenticate takes the auth text from the
 * Authorization header, or else from an "authorization" query parameter, and treats a request with
 * neither as an anonymous Caller. It parses six slash-separated fields, looks up the secret key
 * and requires every x-zev- header except the request id to be signed. It then rebuilds the
 * canonical request (method, URI, sorted query and sorted header lines joined by newlines),
 * compares HMAC-SHA256 signatures and checks expiry last.
 */
#include "auth.h"

#include <algorithm>
#include <charconv>

#include "util/digest.h"

namespace emu {

namespace {

constexpr std::string_view kVersion = "zev-auth-v1";

rz::Error Refuse(const char* code, std::string message, int status = 403) {
  return rz::Error::Service(code, std::move(message), "", status);
}

rz::Error Malformed() {
  return Refuse("InvalidHTTPAuthHeader", "The authorization text is not of the form zev-auth-v1/...", 400);
}

// Keeps empty fields: "a//b" gives {"a", "", "b"}, and empty text gives {""}.
std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t end = text.find(sep, start);
    out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Once the lengths match, it looks at every byte instead of stopping at the first difference.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

// A linear search that lowers each stored name before comparing, so callers must pass a lowercase
// name. With duplicate headers, the first one wins.
const std::string* ReceivedRequest::Header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (ToLower(name) == lower_name) return &value;
  }
  return nullptr;
}

rz::Result<AuthString> ParseAuthString(const std::string& text) {
  auto parts = Split(text, '/');
  // The fields are version, access key, sign date, expiry, a semicolon list of signed headers
  // (which may be empty) and a 64-character signature.
  if (parts.size() != 6 || parts[0] != kVersion || parts[1].empty() || parts[5].size() != 64) {
    return std::unexpected(Malformed());
  }
  AuthString auth;
  auth.access_key = parts[1];
  auth.sign_date = parts[2];
  auth.expire = parts[3];
  auto when = ParseIso8601(auth.sign_date);
  if (!when) return std::unexpected(Malformed());
  auth.sign_time = *when;
  const char* b = auth.expire.data();
  const char* e = b + auth.expire.size();
  // The expiry must be a whole integer. A negative value parses, and -1 is treated as never
  // expiring by Authenticate.
  auto [ptr, ec] = std::from_chars(b, e, auth.expire_seconds);
  if (auth.expire.empty() || ec != std::errc() || ptr != e) return std::unexpected(Malformed());
  if (!parts[4].empty()) auth.signed_headers = Split(parts[4], ';');
  auth.signature = parts[5];
  return auth;
}

std::string CanonicalUri(const std::string& path) {
  // Both "" and "/" become "/". Otherwise one leading slash is dropped before encoding and added
  // back in front.
  if (path.empty()) return "/";
  std::string_view rest = path;
  if (rest.front() == '/') rest.remove_prefix(1);
  return "/" + UriEncode(rest, false);
}

std::string CanonicalQuery(const QueryParams& params) {
  std::vector<std::string> pieces;
  for (const auto& [name, value] : params) {
    // The authorization parameter is left out because it carries the signature being checked.
    if (ToLower(name) == "authorization") continue;
    pieces.push_back(UriEncode(name, true) + "=" + UriEncode(value, true));
  }
  // Sorting uses the encoded "name=value" strings, so the parameter order in the request does not
  // matter.
  std::sort(pieces.begin(), pieces.end());
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += '&';
    out += pieces[i];
  }
  return out;
}

rz::Result<std::string> CanonicalHeaders(const ReceivedRequest& request, const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  for (const auto& raw : names) {
    std::string name = ToLower(raw);
    // Authorization is skipped even when it is listed as signed. Any other listed header that is
    // missing counts as a signature mismatch.
    if (name == "authorization") continue;
    const std::string* value = request.Header(name);
    if (!value) {
      return std::unexpected(Refuse("SignatureDoesNotMatch", "The signed header " + name + " is missing"));
    }
    // Header values are trimmed before encoding, so surrounding whitespace does not change the
    // signature.
    lines.push_back(UriEncode(name, true) + ":" + UriEncode(Trim(*value), true));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

rz::Result<std::string> CanonicalRequest(const ReceivedRequest& request, const std::vector<std::string>& names) {
  auto headers = CanonicalHeaders(request, names);
  if (!headers) return std::unexpected(headers.error());
  return request.method + "\n" + CanonicalUri(request.path) + "\n" + CanonicalQuery(request.params) + "\n" +
         *headers;
}

// Uses two HMAC steps: the hex HMAC of the first four fields under the secret key becomes the key
// for the HMAC of the canonical request. The signed-header list is covered only through the
// canonical headers.
std::string Signature(const std::string& secret_key, const AuthString& auth, const std::string& canonical_request) {
  std::string prefix = std::string(kVersion) + "/" + auth.access_key + "/" + auth.sign_date + "/" + auth.expire;
  std::string signing_key = rz::digest::HmacSha256Hex(secret_key, prefix);
  return rz::digest::HmacSha256Hex(signing_key, canonical_request);
}

rz::Result<Caller> Authenticate(const ReceivedRequest& request, const std::map<std::string, std::string>& keys,
                                int64_t now) {
  const std::string* text = request.Header("authorization");
  if (!text) {
    for (const auto& [name, value] : request.params) {
      if (ToLower(name) == "authorization") {
        text = &value;
        break;
      }
    }
  }
  // No auth text at all yields a default, anonymous Caller rather than an error.
  if (!text) return Caller{};

  auto auth = ParseAuthString(*text);
  if (!auth) return std::unexpected(auth.error());
  auto key = keys.find(auth->access_key);
  if (key == keys.end()) {
    return std::unexpected(
        Refuse("InvalidAccessKeyId", "The access key ID " + auth->access_key + " does not exist"));
  }

  // Every x-zev- header except the request id must be covered, so that none can be added in transit.
  for (const auto& [name, value] : request.headers) {
    std::string lower = ToLower(name);
    if (lower.starts_with("x-zev-") && lower != "x-zev-request-id" &&
        std::find(auth->signed_headers.begin(), auth->signed_headers.end(), lower) == auth->signed_headers.end()) {
      return std::unexpected(Refuse("SignatureDoesNotMatch", "The header " + lower + " is not signed"));
    }
  }

  auto canonical = CanonicalRequest(request, auth->signed_headers);
  if (!canonical) return std::unexpected(canonical.error());
  // The signature is checked before expiry, so an expired request with a wrong signature reports
  // SignatureDoesNotMatch.
  if (!SameText(Signature(key->second, *auth, *canonical), auth->signature)) {
    return std::unexpected(Refuse("SignatureDoesNotMatch",
                                  "The request signature we calculated does not match the signature you provided"));
  }
  // A request fails once sign_time + expire_seconds is below now. For example, one signed at 1000
  // for 3600 is accepted at now = 4600 and refused at 4601.
  if (auth->expire_seconds != -1 && auth->sign_time + auth->expire_seconds < now) {
    return std::unexpected(Refuse("RequestExpired", "The request signed at " + auth->sign_date + " for " +
                                                        auth->expire + " seconds has expired"));
  }
  return Caller{false, auth->access_key};
}

}  // namespace emu
