#include "util/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <limits>
#include <stdexcept>

namespace rz::digest {

struct Md5::State {
  EVP_MD_CTX* ctx = nullptr;
};

Md5::Md5() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("md5: cannot initialise digest");
  }
}

Md5::~Md5() { EVP_MD_CTX_free(state_->ctx); }

void Md5::Update(const void* data, size_t size) { EVP_DigestUpdate(state_->ctx, data, size); }

Md5Sum Md5::Finish() {
  Md5Sum sum{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->ctx, sum.data(), &len);
  EVP_DigestInit_ex(state_->ctx, EVP_md5(), nullptr);
  return sum;
}

Md5Sum Md5Of(std::string_view data) {
  Md5 md5;
  md5.Update(data);
  return md5.Finish();
}

std::string Md5Hex(std::string_view data) { return HexEncode(Md5Of(data)); }

std::string Md5Base64(std::string_view data) { return Base64Encode(Md5Of(data)); }

std::string HmacSha256Hex(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &len);
  return HexEncode(out, len);
}

uint32_t Crc32Bytes(const void* data, size_t size, uint32_t previous) {
  uLong crc = previous;
  auto p = static_cast<const Bytef*>(data);
  // zlib takes 32-bit lengths; feed larger buffers in slices.
  while (size > 0) {
    uInt n = size > std::numeric_limits<uInt>::max() ? std::numeric_limits<uInt>::max()
                                                      : static_cast<uInt>(size);
    crc = crc32(crc, p, n);
    p += n;
    size -= n;
  }
  return static_cast<uint32_t>(crc);
}

uint32_t Crc32(std::string_view data, uint32_t previous) {
  return Crc32Bytes(data.data(), data.size(), previous);
}

std::string HexEncode(const void* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  auto p = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 0x0f]);
  }
  return out;
}

std::string Base64Encode(const void* data, size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          static_cast<const unsigned char*>(data), static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool Base64Decode(std::string_view text, std::string& out) {
  if (text.size() % 4 != 0) return false;
  out.assign(3 * (text.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock keeps the padding bytes; drop them.
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return true;
}

std::string RandomBytes(size_t count) {
  std::string out(count, '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("random: no entropy available");
  }
  return out;
}

}  // namespace rz::digest
