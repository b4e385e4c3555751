// Digests and encodings on which signing, uploads, sync and the emulator rest:
// MD5, HMAC-SHA256, CRC-32 (IEEE), Base64 and hexadecimal. Standard results only;
// every function is safe to call from several threads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rz::digest {

using Md5Sum = std::array<unsigned char, 16>;

// Incremental MD5 for streams that arrive in pieces.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void Update(const void* data, size_t size);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  Md5Sum Finish();

 private:
  friend class Md5SideBySide;
  struct State;
  std::unique_ptr<State> state_;
};

// Several MD5 streams fed together on the calling thread: their whole blocks
// share passes of the vector lanes, so four or more streams cost about what one
// does. Results equal those of Md5 fed the same pieces.
class Md5SideBySide {
 public:
  explicit Md5SideBySide(size_t streams);
  ~Md5SideBySide();
  Md5SideBySide(const Md5SideBySide&) = delete;
  Md5SideBySide& operator=(const Md5SideBySide&) = delete;
  size_t streams() const { return streams_.size(); }
  // Appends pieces[i] to stream i; an empty piece adds nothing.
  // REQUIRES: pieces.size() == streams().
  void Update(std::span<const std::string_view> pieces);
  Md5Sum Finish(size_t stream) { return streams_[stream]->Finish(); }

 private:
  std::vector<std::unique_ptr<Md5>> streams_;
};

Md5Sum Md5Of(std::string_view data);
// 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view data);
// Standard Base64 of the 16 digest bytes (the Content-Md5 form).
std::string Md5Base64(std::string_view data);

// HMAC-SHA256 of message under key, as 64 lower-case hexadecimal digits.
std::string HmacSha256Hex(std::string_view key, std::string_view message);

// A key made ready once for many messages: the padded key's two SHA-256
// blocks are hashed here, not again for each message.
class HmacSha256Key {
 public:
  explicit HmacSha256Key(std::string_view key);
  ~HmacSha256Key();
  HmacSha256Key(const HmacSha256Key& other);
  HmacSha256Key& operator=(const HmacSha256Key& other);
  HmacSha256Key(HmacSha256Key&&) noexcept;
  HmacSha256Key& operator=(HmacSha256Key&&) noexcept;
  // Same as HmacSha256Hex(key, message).
  std::string Hex(std::string_view message) const;

 private:
  struct Pads;
  std::unique_ptr<Pads> pads_;
};

// CRC-32 with the IEEE polynomial; pass the previous value to continue a stream.
uint32_t Crc32(std::string_view data, uint32_t previous = 0);
uint32_t Crc32Bytes(const void* data, size_t size, uint32_t previous = 0);

std::string HexEncode(const void* data, size_t size);
inline std::string HexEncode(std::string_view data) { return HexEncode(data.data(), data.size()); }
template <size_t N>
std::string HexEncode(const std::array<unsigned char, N>& bytes) {
  return HexEncode(bytes.data(), bytes.size());
}

std::string Base64Encode(const void* data, size_t size);
inline std::string Base64Encode(std::string_view data) { return Base64Encode(data.data(), data.size()); }
template <size_t N>
std::string Base64Encode(const std::array<unsigned char, N>& bytes) {
  return Base64Encode(bytes.data(), bytes.size());
}
// False when the text is not valid standard Base64 (padding required).
bool Base64Decode(std::string_view text, std::string& out);

// Cryptographically strong random bytes.
std::string RandomBytes(size_t count);

}  // namespace rz::digest
