/*
 * Splits a URL into scheme, host, path and raw query in one pass over a view that keeps narrowing.
 * Control characters are refused first; then the fragment, scheme, query and authority are cut off
 * in turn, and what remains is percent-decoded as the path. Unescape serves both the path, where a
 * malformed escape is an error, and ParseQuery, where such an escape is kept silently and '+'
 * means a blank. GetHostFromUrl reuses ParseUrl and only strips brackets and port from the host.
 */
#include "util/urlutil.h"

#include <fmt/printf.h>

#include <cctype>

namespace rz::util {

namespace {

Error ParseError(std::string_view url, std::string_view why) {
  return Error::Message(fmt::sprintf("parse \"%s\": %s", url, why));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded ("+" too for query texts); a malformed escape is kept
// as written and, when bad is given, the first one is stored there.
std::string Unescape(std::string_view text, bool plus_is_blank, std::string* bad) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must exist and be hex. For "%4G" or a trailing "%4", the '%' is kept, recorded
      // as bad (substr stops at the end of the text), and the characters after it are handled
      // normally.
      int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        if (bad != nullptr && bad->empty()) *bad = std::string(text.substr(i, 3));
        out.push_back(c);
        continue;
      }
      // "%41" gives 4 * 16 + 1 = 65, the byte 'A'.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

Result<ParsedUrl> ParseUrl(std::string_view url) {
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return std::unexpected(ParseError(url, "net/url: invalid control character in URL"));
  }
  ParsedUrl parsed;
  // Everything after the first '#' is dropped before any other split, so a '?' or '@' in the
  // fragment has no effect.
  std::string_view rest = url.substr(0, url.find('#'));

  // A scheme is a letter, then letters, digits, "+", "-" or ".", then ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    if (std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'))) continue;
    if (c == ':') {
      if (i == 0) return std::unexpected(ParseError(url, "missing protocol scheme"));
      for (char s : rest.substr(0, i)) parsed.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(s))));
      rest.remove_prefix(i + 1);
    }
    break;
  }

  if (auto q = rest.find('?'); q != std::string_view::npos) {
    parsed.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    const auto slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    // User information up to the last '@' is dropped, so "u:p@h:80" leaves "h:80".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view port;
    if (authority.starts_with('[')) {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return std::unexpected(ParseError(url, "missing ']' in host"));
      std::string_view after = authority.substr(close + 1);
      if (!after.empty() && !after.starts_with(':')) {
        return std::unexpected(ParseError(url, fmt::sprintf("invalid port \"%s\" after host", after)));
      }
      port = after.empty() ? after : after.substr(1);
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
    }
    // An empty port passes, so "h:" is accepted, while "h:8a" fails here.
    if (!AllDigits(port)) {
      return std::unexpected(ParseError(url, fmt::sprintf("invalid port \":%s\" after host", port)));
    }
    // The host keeps its port and any brackets.
    parsed.host = std::string(authority);
  } else if (parsed.scheme.empty()) {
    std::string_view first = rest.substr(0, rest.find('/'));
    // "1a:b" has no scheme because a scheme must start with a letter, so its colon in the first
    // segment is refused here.
    if (first.find(':') != std::string_view::npos) {
      return std::unexpected(ParseError(url, "first path segment in URL cannot contain colon"));
    }
  }

  std::string bad;
  parsed.path = Unescape(rest, false, &bad);
  if (!bad.empty()) return std::unexpected(ParseError(url, fmt::sprintf("invalid URL escape \"%s\"", bad)));
  return parsed;
}

std::map<std::string, std::string> ParseQuery(std::string_view rawQuery) {
  std::map<std::string, std::string> params;
  while (!rawQuery.empty()) {
    const auto amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    std::string name = Unescape(pair.substr(0, eq), true, nullptr);
    // A pair without '=' gives its name an empty value. Empty pairs, as in "a=1&&b=2", were
    // skipped above.
    std::string value = eq == std::string_view::npos ? std::string() : Unescape(pair.substr(eq + 1), true, nullptr);
    params[std::move(name)] = std::move(value);
  }
  return params;
}

Result<std::string> GetHostFromUrl(std::string_view url) {
  if (url.empty()) return std::unexpected(Error::Message("url is empty"));
  auto parsed = ParseUrl(url);
  if (!parsed) return std::unexpected(parsed.error());
  // The port was checked by the parser; what is left of it goes.
  std::string_view host = parsed->host;
  if (host.starts_with('[')) {
    // ParseUrl refuses a '[' without a ']', so find succeeds here, and both the brackets and the
    // port go.
    host = host.substr(1, host.find(']') - 1);
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (host.empty()) {
    return std::unexpected(Error::Message(
        fmt::sprintf("can't get host name of %s, url must start with http:// or https://", url)));
  }
  return std::string(host);
}

}  // namespace rz::util
