/*
 * Checks the digest helpers against known answers and against zlib: HMAC-SHA256 as a one-shot call
 * and through a reusable key object, MD5 as hex, Base64 and incremental updates, CRC-32 one-shot
 * and chained through a previous value, hex and Base64 encoding, and random bytes. The long-buffer
 * CRC test compares every Crc32Bytes result with zlib's crc32 over the same bytes, so each length
 * and alignment path must agree exactly.
 */
#include "util/digest.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rz::digest {
namespace {

// RFC 4231: keys shorter than, equal to and longer than SHA-256's block, one
// key object used for several messages.
TEST(Digest, HmacSha256Vectors) {
  struct Case {
    std::string key;
    std::string message;
    std::string hex;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {std::string(64, 'k'), "", "83026a325aaee70e36cfe607536aa1054104ad1077c36134810d4ccded1ccd3b"},
  };
  // Each vector is checked through the one-shot call and then twice through one HmacSha256Key,
  // which shows a call leaves the key object fit for reuse.
  for (const auto& c : cases) {
    EXPECT_EQ(HmacSha256Hex(c.key, c.message), c.hex) << c.message;
    HmacSha256Key key(c.key);
    EXPECT_EQ(key.Hex(c.message), c.hex) << c.message;
    EXPECT_EQ(key.Hex(c.message), c.hex) << "again with the same key: " << c.message;
  }
}

TEST(Digest, KnownValues) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Base64("hello"), "XUFAKrxLKna5cZ2REBfFkg==");
  // RFC 4231 test case 2.
  EXPECT_EQ(HmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  // The second argument continues an earlier CRC: the CRC of "1234" fed in for "56789" gives the
  // CRC of the whole "123456789".
  EXPECT_EQ(Crc32("56789", Crc32("1234")), 0xCBF43926u);
  EXPECT_EQ(HexEncode(std::string("\x00\xff\x10", 3)), "00ff10");
}

// Long buffers take folding paths of their own: every length around their 256-,
// 64- and 16-byte steps, at every alignment, continuing any earlier CRC, must give
// zlib's value.
TEST(Digest, Crc32OfLongBuffersIsZlibs) {
  // A 1 MiB buffer filled from a fixed seed, so every run tests the same bytes; each byte is the
  // low eight bits of the state shifted right by 16.
  std::vector<unsigned char> data(1 << 20);
  uint32_t seed = 12345;
  for (auto& b : data) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<unsigned char>(seed >> 16);
  }
  auto zlib = [&](size_t offset, size_t size, uint32_t previous) {
    return static_cast<uint32_t>(crc32(previous, data.data() + offset, static_cast<uInt>(size)));
  };
  struct Case {
    size_t offset;
    size_t size;
    uint32_t previous;
  };
  std::vector<Case> cases;
  // Sizes 0 to 600 start at offset size % 16, so the lengths cross many multiples of 16, 64 and
  // 256 while the start moves through all 16 alignments.
  for (size_t size = 0; size <= 600; ++size) cases.push_back({size % 16, size, 0});
  for (uint32_t previous : {0u, 1u, 0xffffffffu, 0xcbf43926u}) {
    for (size_t offset : {0, 1, 7, 15}) cases.push_back({offset, 1000, previous});
  }
  // Adds the whole buffer, a run from offset 3 that stops 13 bytes short of the end with a nonzero
  // previous CRC, and exactly 64 KiB.
  cases.push_back({0, data.size(), 0});
  cases.push_back({3, data.size() - 16, 0x12345678});
  cases.push_back({0, 1 << 16, 0});
  for (const Case& c : cases) {
    EXPECT_EQ(Crc32Bytes(data.data() + c.offset, c.size, c.previous), zlib(c.offset, c.size, c.previous))
        << "offset " << c.offset << ", size " << c.size << ", previous " << c.previous;
  }
  const std::string zeros(4096, '\0');
  EXPECT_EQ(Crc32(zeros), static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), 4096)));
  // Split anywhere, the pieces chain to the CRC of the whole.
  for (size_t split : {0, 63, 64, 65, 4097}) {
    // The CRC of the first split bytes seeds the rest; with split 0 the first piece is empty.
    EXPECT_EQ(Crc32Bytes(data.data() + split, 100000 - split, Crc32Bytes(data.data(), split)), zlib(0, 100000, 0))
        << split;
  }
}

TEST(Digest, Base64RoundTrip) {
  struct Case { std::string plain, encoded; };
  // Plain lengths 0 to 4 give encodings with no padding, two padding signs and one.
  for (const auto& c : std::vector<Case>{{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}}) {
    EXPECT_EQ(Base64Encode(c.plain), c.encoded);
    std::string decoded;
    ASSERT_TRUE(Base64Decode(c.encoded, decoded)) << c.encoded;
    EXPECT_EQ(decoded, c.plain);
  }
  std::string out;
  // "abc" is not a multiple of four characters and "a!c=" holds a character outside the alphabet,
  // so both are refused.
  EXPECT_FALSE(Base64Decode("abc", out));
  EXPECT_FALSE(Base64Decode("a!c=", out));
}

TEST(Digest, IncrementalMd5MatchesWhole) {
  Md5 md5;
  md5.Update("hel");
  md5.Update("lo");
  EXPECT_EQ(HexEncode(md5.Finish()), Md5Hex("hello"));
  EXPECT_EQ(RandomBytes(32).size(), 32u);
  // Two 16-byte draws must differ, showing each call produces fresh bytes.
  EXPECT_NE(RandomBytes(16), RandomBytes(16));
}

}  // namespace
}  // namespace rz::digest
