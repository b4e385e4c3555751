// Text forms of the wire: percent-encoding and decoding, query strings, and the
// two time forms of answers (ISO 8601 in JSON, the HTTP date in headers).
// Pure functions; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace emu {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// Unreserved bytes stay; every other byte becomes %XX (upper-case hex).
std::string UriEncode(std::string_view text, bool encode_slash);

// "%XX" becomes the byte; "+" stays "+". Empty when a "%" is not followed by two hex digits.
std::optional<std::string> PercentDecode(std::string_view text);

// "a=1&b&c=" -> {a,1},{b,""},{c,""}; empty when an escape is malformed.
std::optional<QueryParams> ParseQuery(std::string_view raw);

// First value of a parameter, or none.
const std::string* FindParam(const QueryParams& params, std::string_view name);

// 2017-06-01T08:00:00Z
std::string FormatIso8601(int64_t seconds);
std::optional<int64_t> ParseIso8601(std::string_view text);
// Thu, 01 Jun 2017 08:00:00 GMT
std::string FormatHttpDate(int64_t seconds);

bool IsValidUtf8(std::string_view text);
std::string ToLower(std::string_view text);
std::string Trim(std::string_view text);

}  // namespace emu
