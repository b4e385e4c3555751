/*
 * Validates endpoints and fills and renders a Request. SetEndpoint splits off the protocol and
 * passes the rest to SetHost, which derives the port. QueryString feeds GenerateUrl, which String
 * uses for a dump with the token header left out.
 */
#include "sdk/http/request.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "sdk/http/uri.h"

namespace rz::sdk::http {

namespace {
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }
}  // namespace

Error CheckEndpoint(std::string_view endpoint) {
  // A clean endpoint returns an empty Error at once; only a refused one pays for the escaped copy,
  // where "a\nb" is shown as a\x0ab.
  if (std::none_of(endpoint.begin(), endpoint.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); })) {
    return {};
  }
  // The endpoint is shown with its control bytes spelled out: printed raw they
  // would be invisible or break the line.
  std::string shown;
  for (char c : endpoint) {
    auto b = static_cast<unsigned char>(c);
    if (IsControl(b)) shown += fmt::format("\\x{:02x}", b);
    else shown += c;
  }
  return Error::Client(fmt::format("invalid endpoint \"{}\": control characters are not allowed", shown));
}

void Request::SetEndpoint(const std::string& endpoint) {
  auto pos = endpoint.find("://");
  if (pos != std::string::npos) {
    protocol_ = endpoint.substr(0, pos);
    // protocol_ is set before SetHost because SetHost picks the default port from it.
    SetHost(endpoint.substr(pos + 3));
  } else {
    protocol_ = "http";
    SetHost(endpoint);
  }
}

void Request::SetHost(std::string host) {
  host_ = std::move(host);
  auto colon = host_.find(':');
  if (colon != std::string::npos) {
    const char* first = host_.data() + colon + 1;
    const char* last = host_.data() + host_.size();
    int port = 0;
    auto [ptr, ec] = std::from_chars(first, last, port);
    // The port is taken only if all text after the first colon parses as an int: "h:8443" sets
    // 8443, while "h:" or "h:80x" leave port_ unchanged.
    if (ec == std::errc() && ptr == last && first != last) port_ = port;
  }
  if (port_ == 0) {
    if (protocol_ == "http") port_ = 80;
    else if (protocol_ == "https") port_ = 443;
  }
}

std::string Request::Header(const std::string& name) const {
  auto it = headers_.find(name);
  return it == headers_.end() ? std::string() : it->second;
}

std::string Request::Param(const std::string& name) const {
  auto it = params_.find(name);
  return it == params_.end() ? std::string() : it->second;
}

std::string Request::QueryString() const {
  std::string out;
  // params_ is a std::map, so pairs come out sorted by name, and an empty value still gives
  // "name=".
  for (const auto& [name, value] : params_) {
    if (!out.empty()) out += '&';
    out += UriEncode(name, true);
    out += '=';
    out += UriEncode(value, true);
  }
  return out;
}

std::string Request::GenerateUrl(bool with_port) const {
  std::string url = protocol_ + "://" + host_;
  if (with_port) {
    url += ':';
    url += std::to_string(port_);
  }
  return url + uri_ + "?" + QueryString();
}

std::string Request::String() const {
  std::string out = "\t";
  out += method_;
  out += ' ';
  out += GenerateUrl(false);
  out += '\n';
  bool first = true;
  for (const auto& [name, value] : headers_) {
    // The token header is skipped whatever the case of its name.
    if (EqualFold(name, kSecurityTokenHeader)) continue;
    if (!first) out += '\n';
    first = false;
    out += '\t';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

}  // namespace rz::sdk::http
