// Text from system tools in the encoding the program prints: UTF-8. Chinese
// Windows consoles write GBK, so output that is not valid UTF-8 is read as GBK.
#pragma once

#include <string>
#include <string_view>

namespace rz::platform {

// True when text is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

// GBK bytes as UTF-8; a byte sequence that is not GBK becomes U+FFFD.
std::string GbkToUtf8(std::string_view text);

// text itself when it is valid UTF-8, else its GBK reading.
std::string ToUtf8(std::string_view text);

}  // namespace rz::platform
