#include "util/digest.h"

#include <gtest/gtest.h>

namespace rz::digest {
namespace {

TEST(Digest, KnownValues) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Base64("hello"), "XUFAKrxLKna5cZ2REBfFkg==");
  // RFC 4231 test case 2.
  EXPECT_EQ(HmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32("56789", Crc32("1234")), 0xCBF43926u);
  EXPECT_EQ(HexEncode(std::string("\x00\xff\x10", 3)), "00ff10");
}

TEST(Digest, Base64RoundTrip) {
  struct Case { std::string plain, encoded; };
  for (const auto& c : std::vector<Case>{{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}}) {
    EXPECT_EQ(Base64Encode(c.plain), c.encoded);
    std::string decoded;
    ASSERT_TRUE(Base64Decode(c.encoded, decoded)) << c.encoded;
    EXPECT_EQ(decoded, c.plain);
  }
  std::string out;
  EXPECT_FALSE(Base64Decode("abc", out));
  EXPECT_FALSE(Base64Decode("a!c=", out));
}

TEST(Digest, IncrementalMd5MatchesWhole) {
  Md5 md5;
  md5.Update("hel");
  md5.Update("lo");
  EXPECT_EQ(HexEncode(md5.Finish()), Md5Hex("hello"));
  EXPECT_EQ(RandomBytes(32).size(), 32u);
  EXPECT_NE(RandomBytes(16), RandomBytes(16));
}

}  // namespace
}  // namespace rz::digest
