// The plain HTTP request record that the service client fills in and the
// transport sends: endpoint, method, path, parameters, headers and a streamed
// body, with the exact query-string, URL and diagnostic forms built from it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "sdk/http/stream.h"
#include "util/error.h"

namespace rz::sdk::http {

inline constexpr const char* kSecurityTokenHeader = "x-zev-security-token";

// A control character (a byte below 0x20, or 0x7f) in an endpoint would be cut
// or split on its way into the transport, so the request would reach another
// host or port than the one named; such an endpoint is refused as a client
// error before anything is sent. Empty when the endpoint is clean.
Error CheckEndpoint(std::string_view endpoint);

class Request {
 public:
  const std::string& Protocol() const { return protocol_; }
  void SetProtocol(std::string protocol) { protocol_ = std::move(protocol); }

  // protocol + "://" + host
  std::string Endpoint() const { return protocol_ + "://" + host_; }
  // "https://h:8443" -> https, h:8443, 8443; a bare "h" is taken as http.
  void SetEndpoint(const std::string& endpoint);

  const std::string& Host() const { return host_; }
  // Stores the host unchanged; a readable ":port" sets the port, else the
  // protocol's default fills a port that is still 0.
  void SetHost(std::string host);

  int Port() const { return port_; }
  void SetPort(int port) { port_ = port; }

  const std::string& Method() const { return method_; }
  void SetMethod(std::string method) { method_ = std::move(method); }
  // The path without percent-encoding.
  const std::string& Uri() const { return uri_; }
  void SetUri(std::string uri) { uri_ = std::move(uri); }
  const std::string& ProxyUrl() const { return proxy_url_; }
  void SetProxyUrl(std::string url) { proxy_url_ = std::move(url); }
  // Overall time-out of the exchange in seconds; 0 for none.
  int Timeout() const { return timeout_; }
  void SetTimeout(int seconds) { timeout_ = seconds; }

  // Names are stored exactly as given: "Content-Md5" and "content-md5" differ.
  const std::map<std::string, std::string>& Headers() const { return headers_; }
  void SetHeaders(std::map<std::string, std::string> headers) { headers_ = std::move(headers); }
  std::string Header(const std::string& name) const;
  void SetHeader(const std::string& name, std::string value) { headers_[name] = std::move(value); }

  const std::map<std::string, std::string>& Params() const { return params_; }
  void SetParams(std::map<std::string, std::string> params) { params_ = std::move(params); }
  std::string Param(const std::string& name) const;
  void SetParam(const std::string& name, std::string value) { params_[name] = std::move(value); }

  // The body is shared with whoever built it; the transport reads but never closes it.
  const Stream& Body() const { return body_; }
  void SetBody(Stream body) { body_ = std::move(body); }
  int64_t Length() const { return length_; }
  void SetLength(int64_t length) { length_ = length; }

  // The body is wanted exactly as stored: no compression is asked for or
  // undone, so its length and checksum are those the service keeps.
  bool AsStored() const { return as_stored_; }
  void SetAsStored(bool as_stored) { as_stored_ = as_stored; }

  // name=value pieces, both encoded with slashes, joined by "&".
  std::string QueryString() const;
  // protocol://host[:port]uri?query — the "?" is always there.
  std::string GenerateUrl(bool with_port) const;
  // Diagnostic dump; never shows the security token.
  std::string String() const;

 private:
  std::string protocol_;
  std::string host_;
  int port_ = 0;
  std::string method_;
  std::string uri_;
  std::string proxy_url_;
  int timeout_ = 0;
  std::map<std::string, std::string> headers_;
  std::map<std::string, std::string> params_;
  Stream body_;
  int64_t length_ = 0;
  bool as_stored_ = false;
};

}  // namespace rz::sdk::http
