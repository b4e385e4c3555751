#include "util/urlutil.h"

#include <fmt/printf.h>

#include <cctype>

namespace rz::util {

namespace {

Error ParseError(std::string_view url, std::string_view why) {
  return Error::Message(fmt::sprintf("parse \"%s\": %s", url, why));
}

// The scheme is letters, then letters, digits, "+", "-" or "."; a text whose
// first ":" follows anything else has none (it is a path).
Result<size_t> SchemeLength(std::string_view url) {
  for (size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (std::isalpha(c)) continue;
    if (std::isdigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return 0;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::unexpected(ParseError(url, "missing protocol scheme"));
      return i;
    }
    return 0;
  }
  return 0;
}

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

Result<std::string> GetHostFromUrl(std::string_view url) {
  if (url.empty()) return std::unexpected(Error::Message("url is empty"));
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return std::unexpected(ParseError(url, "net/url: invalid control character in URL"));
  }
  auto scheme = SchemeLength(url);
  if (!scheme) return std::unexpected(scheme.error());
  std::string_view rest = url.substr(*scheme == 0 ? 0 : *scheme + 1);
  rest = rest.substr(0, rest.find('#'));

  std::string host;
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find_first_of("/?"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view port;
    if (authority.starts_with('[')) {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return std::unexpected(ParseError(url, "missing ']' in host"));
      host = authority.substr(1, close - 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty() && !after.starts_with(':')) {
        return std::unexpected(ParseError(url, fmt::sprintf("invalid port \"%s\" after host", after)));
      }
      port = after.empty() ? after : after.substr(1);
    } else {
      const auto colon = authority.rfind(':');
      host = authority.substr(0, colon);
      if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (!AllDigits(port)) {
      return std::unexpected(ParseError(url, fmt::sprintf("invalid port \":%s\" after host", port)));
    }
  }
  if (host.empty()) {
    return std::unexpected(Error::Message(
        fmt::sprintf("can't get host name of %s, url must start with http:// or https://", url)));
  }
  return host;
}

}  // namespace rz::util
