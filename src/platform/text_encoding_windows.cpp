#include "platform/text_encoding.h"

#include "platform/wide.h"

namespace rz::platform {

namespace {

constexpr UINT kGbkCodePage = 936;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The characters of GBK bytes, or nothing when one of them is not GBK.
bool Decode(std::string_view bytes, std::wstring& out) {
  const int n = ::MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, bytes.data(),
                                      static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  ::MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                        out.data(), n);
  return true;
}

}  // namespace

std::string GbkToUtf8(std::string_view text) {
  std::wstring wide;
  if (text.empty() || Decode(text, wide)) return WideToUtf8(wide);
  // Some byte is not GBK: go character by character so that only the bad
  // byte becomes a replacement, as the POSIX build does.
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (i + 1 < text.size() && Decode(text.substr(i, 2), wide) && wide.size() == 1) {
      out.append(WideToUtf8(wide));
      i += 2;
      continue;
    }
    if (Decode(text.substr(i, 1), wide)) {
      out.append(WideToUtf8(wide));
    } else {
      out.append(kReplacement);
    }
    ++i;
  }
  return out;
}

}  // namespace rz::platform
