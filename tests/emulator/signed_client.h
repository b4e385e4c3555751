// Test-side client for the emulator: builds a request, signs it with the
// published zev-auth-v1 steps (written here, apart from the emulator's checker),
// and sends it over loopback with httplib.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/digest.h"

namespace rz::test {

// One request to build, sign and send; Authorization encodes uri and params exactly as Transmit
// later puts them on the wire, so the signed form matches what the server receives.
struct TestRequest {
  std::string method = "GET";
  // Percent-encoded at send time with slashes kept, so "a b.txt" travels as "a%20b.txt".
  std::string uri;  // unencoded, e.g. "/b1/dir/a b.txt"
  std::vector<std::pair<std::string, std::string>> params;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string host;          // Host header; default 127.0.0.1:PORT
  // With sign false, Send adds neither a date header nor a signature, so the request goes out
  // unsigned.
  bool sign = true;
  bool presign = false;      // signature in the "authorization" query parameter, no date header
  // A nonzero value fixes the signing instant in epoch seconds, so a test can build old or
  // future-dated requests; expire is written into the signature prefix as a decimal count.
  int64_t sign_time = 0;     // 0: now
  int64_t expire = 1800;
};

struct TestResponse {
  int status = 0;  // 0: no answer
  // Header returns only the first value stored under a name.
  std::multimap<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string Header(const std::string& lower_name) const;
  nlohmann::json Json() const;
};

class SignedClient {
 public:
  SignedClient(int port, std::string access_key, std::string secret_key)
      : port_(port), ak_(std::move(access_key)), sk_(std::move(secret_key)) {}
  // Send takes the request by value, so the added date, signature and host never reach the
  // caller's copy.
  TestResponse Send(TestRequest request) const;
  // Tampering helper: the same request signed, then one header changed before sending.
  TestResponse SendAltered(TestRequest request, const std::string& header, const std::string& value) const;
  // Public so a test can compute a signature without sending anything.
  std::string Authorization(const TestRequest& request) const;

  // Shorthands.
  TestResponse Get(const std::string& uri, std::vector<std::pair<std::string, std::string>> params = {}) const;
  TestResponse Put(const std::string& uri, const std::string& body,
                   std::vector<std::pair<std::string, std::string>> headers = {}) const;
  TestResponse Head(const std::string& uri) const;
  TestResponse Delete(const std::string& uri, std::vector<std::pair<std::string, std::string>> params = {}) const;

  int port() const { return port_; }

 private:
  TestResponse Transmit(const TestRequest& request) const;
  int port_;
  std::string ak_;
  std::string sk_;
};

std::string TestUriEncode(const std::string& text, bool encode_slash);

// ---- implementation (header-only so each test binary takes what it uses)



inline std::string Lower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Formats epoch seconds as UTC, e.g. 0 gives "1970-01-01T00:00:00Z".
inline std::string Iso(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

inline void Complete(TestRequest& r, int port) {
  // Must run before Authorization, because the host is both signed and sent as the Host header.
  if (r.host.empty()) r.host = "127.0.0.1:" + std::to_string(port);
}


// Unreserved characters pass through and every other byte becomes %XX in upper-case hex, one
// escape per UTF-8 byte; encode_slash true turns "/" into %2F, as used for query and header parts.
inline std::string TestUriEncode(const std::string& text, bool encode_slash) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (c == '/' && !encode_slash)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

inline std::string TestResponse::Header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

// Parsing without exceptions yields a discarded value on a malformed body instead of throwing.
inline nlohmann::json TestResponse::Json() const { return nlohmann::json::parse(body, nullptr, false); }

inline std::string SignedClient::Authorization(const TestRequest& r) const {
  int64_t when = r.sign_time ? r.sign_time : static_cast<int64_t>(std::time(nullptr));
  // Signing has two steps: a key is derived by HMAC of this prefix under the secret, then the
  // canonical text is signed with that derived key.
  std::string prefix = "zev-auth-v1/" + ak_ + "/" + Iso(when) + "/" + std::to_string(r.expire);
  std::string key = digest::HmacSha256Hex(sk_, prefix);

  // The leading slash is stripped and added back, so "b1/x" and "/b1/x" sign the same; an empty
  // uri signs as "/".
  std::string uri = r.uri.empty() ? "/" : "/" + TestUriEncode(r.uri.front() == '/' ? r.uri.substr(1) : r.uri, false);
  std::vector<std::string> q;
  for (const auto& [n, v] : r.params) {
    // The authorization parameter is excluded so a presigned request never signs its own
    // signature.
    if (Lower(n) != "authorization") q.push_back(TestUriEncode(n, true) + "=" + TestUriEncode(v, true));
  }
  std::sort(q.begin(), q.end());
  std::vector<std::pair<std::string, std::string>> all = r.headers;
  // Host, and Content-Length for a non-empty body, reach the wire without being in r.headers, so
  // they are added here to be signed.
  all.emplace_back("Host", r.host);
  if (!r.body.empty()) all.emplace_back("Content-Length", std::to_string(r.body.size()));
  std::vector<std::string> lines;
  std::vector<std::string> names;
  for (const auto& [n, v] : all) {
    std::string ln = Lower(n);
    // Only these names are signed; any other header, and x-zev-request-id, can change without
    // invalidating the signature.
    bool take = ln == "host" || ln == "content-length" || ln == "content-type" || ln == "content-md5" ||
                (ln.starts_with("x-zev-") && ln != "x-zev-request-id");
    if (!take) continue;
    std::string value = v;
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.erase(value.begin());
    lines.push_back(TestUriEncode(ln, true) + ":" + TestUriEncode(value, true));
    names.push_back(ln);
  }
  std::sort(lines.begin(), lines.end());
  std::sort(names.begin(), names.end());
  // The text is method, uri, the sorted query pairs joined by "&", then the header lines joined by
  // newlines, with no trailing newline.
  std::string canonical = r.method + "\n" + uri + "\n";
  for (size_t i = 0; i < q.size(); ++i) canonical += (i ? "&" : "") + q[i];
  canonical += "\n";
  for (size_t i = 0; i < lines.size(); ++i) canonical += (i ? "\n" : "") + lines[i];
  std::string signed_names;
  for (size_t i = 0; i < names.size(); ++i) signed_names += (i ? ";" : "") + names[i];
  // The result is prefix, semicolon-joined signed names and the hex HMAC, separated by slashes.
  return prefix + "/" + signed_names + "/" + digest::HmacSha256Hex(key, canonical);
}

inline TestResponse SignedClient::Send(TestRequest r) const {
  Complete(r, port_);
  // x-zev-date is appended before signing, so it falls under the x-zev- rule and is covered by the
  // signature.
  if (r.sign && !r.presign) {
    int64_t when = r.sign_time ? r.sign_time : static_cast<int64_t>(std::time(nullptr));
    r.headers.emplace_back("x-zev-date", Iso(when));
    r.headers.emplace_back("Authorization", Authorization(r));
  } else if (r.sign) {
    // For presigning, the parameter is appended after signing and no date header is added.
    r.params.emplace_back("authorization", Authorization(r));
  }
  return Transmit(r);
}

inline TestResponse SignedClient::SendAltered(TestRequest r, const std::string& header, const std::string& value) const {
  Complete(r, port_);
  // Header signing is used whatever sign and presign hold.
  r.headers.emplace_back("x-zev-date", Iso(r.sign_time ? r.sign_time : std::time(nullptr)));
  r.headers.emplace_back("Authorization", Authorization(r));
  bool replaced = false;
  // Every case-insensitive match is replaced, including Authorization or x-zev-date if named; with
  // no match the header is appended after signing, so it is unsigned.
  for (auto& [n, v] : r.headers) {
    if (Lower(n) == Lower(header)) {
      v = value;
      replaced = true;
    }
  }
  if (!replaced) r.headers.emplace_back(header, value);
  return Transmit(r);
}

inline TestResponse SignedClient::Transmit(const TestRequest& r) const {
  httplib::Client cli("127.0.0.1", port_);
  // The target is already encoded here, so library encoding stays off to keep the wire form equal
  // to the signed form.
  cli.set_url_encode(false);
  // Each call opens a fresh connection.
  cli.set_keep_alive(false);
  cli.set_read_timeout(30, 0);
  std::string target = TestUriEncode(r.uri.empty() ? "/" : r.uri, false);
  std::string query;
  for (const auto& [n, v] : r.params) {
    if (!query.empty()) query.push_back('&');
    query.append(TestUriEncode(n, true)).append("=").append(TestUriEncode(v, true));
  }
  if (!query.empty()) target.append("?").append(query);
  httplib::Headers headers;
  std::string content_type;
  for (const auto& [n, v] : r.headers) {
    // Content-Type goes through httplib's content_type argument, not the header map.
    if (Lower(n) == "content-type") {
      content_type = v;
    } else {
      headers.emplace(n, v);
    }
  }
  headers.emplace("Host", r.host);
  // A method not listed below leaves this failed result, which yields status 0.
  httplib::Result res{nullptr, httplib::Error::Unknown};
  if (r.method == "GET") {
    res = cli.Get(target, headers);
  } else if (r.method == "HEAD") {
    res = cli.Head(target, headers);
  } else if (r.method == "PUT") {
    res = cli.Put(target, headers, r.body, content_type);
  } else if (r.method == "POST") {
    res = cli.Post(target, headers, r.body, content_type);
  } else if (r.method == "DELETE") {
    res = cli.Delete(target, headers, r.body, content_type);
  }
  TestResponse out;
  if (!res) return out;
  out.status = res->status;
  out.body = res->body;
  // Names are lower-cased so Header lookups need a single spelling.
  for (const auto& [n, v] : res->headers) out.headers.emplace(Lower(n), v);
  return out;
}

// Each shorthand fills only method, uri and one optional field, then signs with default settings
// through Send.
inline TestResponse SignedClient::Get(const std::string& uri, std::vector<std::pair<std::string, std::string>> params) const {
  TestRequest r;
  r.uri = uri;
  r.params = std::move(params);
  return Send(r);
}

inline TestResponse SignedClient::Put(const std::string& uri, const std::string& body,
                               std::vector<std::pair<std::string, std::string>> headers) const {
  TestRequest r;
  r.method = "PUT";
  r.uri = uri;
  r.body = body;
  r.headers = std::move(headers);
  return Send(r);
}

inline TestResponse SignedClient::Head(const std::string& uri) const {
  TestRequest r;
  r.method = "HEAD";
  r.uri = uri;
  return Send(r);
}

inline TestResponse SignedClient::Delete(const std::string& uri,
                                  std::vector<std::pair<std::string, std::string>> params) const {
  TestRequest r;
  r.method = "DELETE";
  r.uri = uri;
  r.params = std::move(params);
  return Send(r);
}

}  // namespace rz::test
