#include "util/md5_lanes.h"

#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "util/digest.h"

namespace rz::digest {
namespace {

std::string RandomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

std::string ReferenceMd5Hex(const std::string& data) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), sum, &len, EVP_md5(), nullptr);
  return HexEncode(sum, len);
}

// The lanes against OpenSSL's compression, lane by lane, for partly and fully
// used registers and from a state other than the initial one.
TEST(Md5Lanes, EachLaneMatchesTheReferenceCompression) {
  if (!lanes::Available()) GTEST_SKIP() << "this processor has no AVX-512";
  for (int count : {1, 3, 8, 9, 16}) {
    SCOPED_TRACE(count);
    constexpr size_t kBlocks = 37;
    std::vector<std::string> data;
    std::vector<MD5_CTX> reference(static_cast<size_t>(count));
    std::vector<std::array<uint32_t, 4>> states(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      data.push_back(RandomBytes(kBlocks * 64 + 64, static_cast<uint64_t>(i) + 1));
      MD5_CTX& ctx = reference[static_cast<size_t>(i)];
      MD5_Init(&ctx);
      MD5_Update(&ctx, data.back().data(), 64);  // a state past the first block
      states[static_cast<size_t>(i)] = {ctx.A, ctx.B, ctx.C, ctx.D};
      MD5_Update(&ctx, data.back().data() + 64, kBlocks * 64);
    }
    std::vector<uint32_t*> state_ptrs;
    std::vector<const unsigned char*> data_ptrs;
    for (int i = 0; i < count; ++i) {
      state_ptrs.push_back(states[static_cast<size_t>(i)].data());
      data_ptrs.push_back(reinterpret_cast<const unsigned char*>(data[static_cast<size_t>(i)].data()) + 64);
    }
    lanes::CompressSideBySide(state_ptrs.data(), data_ptrs.data(), count, kBlocks);
    for (int i = 0; i < count; ++i) {
      const MD5_CTX& ctx = reference[static_cast<size_t>(i)];
      EXPECT_EQ(states[static_cast<size_t>(i)], (std::array<uint32_t, 4>{ctx.A, ctx.B, ctx.C, ctx.D})) << "lane " << i;
    }
  }
}

// Many streams hashed at once (so the lanes take them), in pieces that start and
// end anywhere inside a block, each as OpenSSL digests it whole.
TEST(Md5Lanes, StreamsHashedTogetherMatchTheirWholeDigests) {
  constexpr int kStreams = 12;
  std::vector<std::string> inputs;
  for (int i = 0; i < kStreams; ++i) inputs.push_back(RandomBytes(300000 + static_cast<size_t>(i) * 4099, 100 + i));
  const std::vector<size_t> pieces = {17, 70001, 16384, 63, 200000, 65536 + 3};
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> got(kStreams);
    std::vector<std::thread> threads;
    for (int i = 0; i < kStreams; ++i) {
      threads.emplace_back([&, i] {
        const std::string& in = inputs[static_cast<size_t>(i)];
        Md5 md5;
        size_t at = 0;
        for (size_t k = static_cast<size_t>(i + round); at < in.size(); ++k) {
          size_t n = std::min(pieces[k % pieces.size()], in.size() - at);
          md5.Update(in.data() + at, n);
          at += n;
        }
        got[static_cast<size_t>(i)] = HexEncode(md5.Finish());
      });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kStreams; ++i) {
      EXPECT_EQ(got[static_cast<size_t>(i)], ReferenceMd5Hex(inputs[static_cast<size_t>(i)])) << "stream " << i;
    }
  }
}

// Streams fed together, as an upload feeds the parts it reads ahead: unequal
// lengths (so streams drop out of the lanes at different blocks), pieces that
// start and end inside a block, empty pieces, one stream alone, and more
// streams than there are lanes.
TEST(Md5SideBySide, EachStreamMatchesItsWholeDigest) {
  struct Case {
    const char* name;
    std::vector<size_t> lengths;
    std::vector<size_t> pieces;  // fed in turn to every stream, cycling
  };
  const std::vector<Case> cases = {
      {"equal whole blocks", {4096, 4096, 4096, 4096}, {1024}},
      {"unequal, inside blocks", {300001, 131072, 77, 250000, 64, 0}, {65536 + 5, 63, 1, 100000}},
      {"one stream", {200003}, {70000, 17}},
      {"two streams, one ends early", {640, 1 << 20}, {4096}},
      {"more streams than lanes", std::vector<size_t>(19, 40000), {12345, 64}},
      {"nothing at all", {0, 0, 0}, {10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> inputs;
    for (size_t i = 0; i < c.lengths.size(); ++i) inputs.push_back(RandomBytes(c.lengths[i], 500 + i));
    Md5SideBySide md5(inputs.size());
    ASSERT_EQ(md5.streams(), inputs.size());
    std::vector<size_t> at(inputs.size(), 0);
    for (size_t round = 0;; ++round) {
      std::vector<std::string_view> pieces(inputs.size());
      bool any = false;
      for (size_t i = 0; i < inputs.size(); ++i) {
        // Streams take pieces of different sizes in the same round.
        const size_t want = c.pieces[(round + i) % c.pieces.size()];
        const size_t n = std::min(want, inputs[i].size() - at[i]);
        pieces[i] = std::string_view(inputs[i]).substr(at[i], n);
        at[i] += n;
        any = any || n > 0;
      }
      if (!any) break;
      md5.Update(pieces);
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
      EXPECT_EQ(HexEncode(md5.Finish(i)), ReferenceMd5Hex(inputs[i])) << "stream " << i;
    }
  }
}

}  // namespace
}  // namespace rz::digest
