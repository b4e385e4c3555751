/*
 * Percent-encodes URI text byte by byte and normalises header names using plain ASCII range tests,
 * so bytes above 127 are never treated as letters or unreserved characters. CanonicalHeaderKey
 * changes a name only when every byte is a header token byte.
 */
#include "sdk/http/uri.h"

#include <algorithm>

namespace rz::sdk::http {

std::string UriEncode(std::string_view text, bool encode_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Reserving three bytes per input byte covers the worst case, where every byte becomes %XX, so
  // the loop never reallocates.
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || c == '.' || c == '~' || (c == '/' && !encode_slash);
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high nibble is written first, then the low nibble: a space (0x20) gives "%20", and "/"
      // with encode_slash set gives "%2F".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

namespace {
bool IsTokenByte(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}
}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  // Any non-token byte, such as a space, a colon or a byte above 127, returns the name unchanged
  // rather than a partly canonical form.
  if (!std::all_of(name.begin(), name.end(), [](char c) { return IsTokenByte(static_cast<unsigned char>(c)); })) {
    return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The case of each byte is decided by the byte before it. A letter after "-" is raised, so
    // "content-TYPE" becomes "Content-Type". A digit or any other token byte makes the next letter
    // lower case.
    upper = c == '-';
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace rz::sdk::http
