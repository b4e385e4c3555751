// Percent-encoding and header-name forms shared by the request record, the
// signer and the storage API. Pure functions of their input.
#pragma once

#include <string>
#include <string_view>

namespace rz::sdk::http {

// Unreserved bytes (A-Z a-z 0-9 - _ . ~) stay, "/" stays unless encode_slash,
// every other byte becomes %XX with upper-case hexadecimal digits.
std::string UriEncode(std::string_view text, bool encode_slash);

// The form in which answer header names are stored: first letter and every
// letter after "-" upper case, the rest lower case ("x-zev-meta-a" ->
// "X-Zev-Meta-A"). Names with bytes outside header tokens stay as they are.
std::string CanonicalHeaderKey(std::string_view name);

// Case-insensitive ASCII comparison.
bool EqualFold(std::string_view a, std::string_view b);
std::string ToLower(std::string_view text);

}  // namespace rz::sdk::http
