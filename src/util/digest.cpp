#include "util/digest.h"

// The low-level MD5 interface gives the running state, which the lanes continue.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>
#include <zlib.h>

#if defined(__x86_64__)
// GCC 12 takes the intrinsics' deliberately undefined registers for uninitialised reads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

#include <algorithm>
#include <limits>
#include <string>

#include "util/error.h"
#include "util/md5_lanes.h"
#ifndef RZ_CRYPTO_LINKED
#include "platform/shared_library.h"
#endif

namespace rz::digest {

namespace {

#define RZ_CRYPTO_FUNCTIONS(X) \
  X(MD5_Init) X(MD5_Update) X(MD5_Final) X(SHA256_Init) X(SHA256_Update) X(SHA256_Final) X(EVP_EncodeBlock) X(EVP_DecodeBlock) X(RAND_bytes)

// libcrypto's entry points, bound on the first digest rather than at start-up:
// loading and relocating libcrypto was over half the start-up of the commands
// that compute none (--version, --help, usage errors).
struct CryptoLibrary {
#define RZ_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
  RZ_CRYPTO_FUNCTIONS(RZ_CRYPTO_MEMBER)
#undef RZ_CRYPTO_MEMBER
};

#ifdef RZ_CRYPTO_LINKED
CryptoLibrary Bind() {
  CryptoLibrary lib;
#define RZ_CRYPTO_BIND(name) lib.name = &::name;
  RZ_CRYPTO_FUNCTIONS(RZ_CRYPTO_BIND)
#undef RZ_CRYPTO_BIND
  return lib;
}
#else
static_assert(OPENSSL_VERSION_MAJOR == 3, "the library name below is OpenSSL 3's");
// The run-time library of the OpenSSL the program was built with.
constexpr const char* kCryptoLibraryName = "libcrypto.so.3";

CryptoLibrary Bind() {
  auto handle = platform::OpenSharedLibrary(kCryptoLibraryName);
  if (!handle) throw FatalFailure("cannot load the crypto library: " + handle.error());
  CryptoLibrary lib;
#define RZ_CRYPTO_BIND(name)                                                                               \
  lib.name = reinterpret_cast<decltype(lib.name)>(platform::SharedLibrarySymbol(*handle, #name));         \
  if (lib.name == nullptr)                                                                                  \
    throw FatalFailure(std::string("cannot load the crypto library: ") + kCryptoLibraryName + " has no " #name);
  RZ_CRYPTO_FUNCTIONS(RZ_CRYPTO_BIND)
#undef RZ_CRYPTO_BIND
  return lib;
}
#endif

// Thread-safe; a failure is thrown to the caller (and tried again by the next one).
const CryptoLibrary& Crypto() {
  static const CryptoLibrary lib = Bind();
  return lib;
}

}  // namespace

struct Md5::State {
  MD5_CTX ctx;
};

Md5::Md5() : state_(std::make_unique<State>()) { Crypto().MD5_Init(&state_->ctx); }

Md5::~Md5() = default;

void Md5::Update(const void* data, size_t size) {
  // Big pieces are worth handing to the lanes, where streams hashed at the same
  // time share one pass; the state only continues there at a block boundary.
  constexpr size_t kLanesFrom = 16 << 10;
  auto p = static_cast<const unsigned char*>(data);
  MD5_CTX& ctx = state_->ctx;
  if (size < kLanesFrom || !lanes::Available()) {
    Crypto().MD5_Update(&ctx, p, size);
    return;
  }
  if (ctx.num != 0) {
    const size_t fill = 64 - ctx.num;
    Crypto().MD5_Update(&ctx, p, fill);
    p += fill;
    size -= fill;
  }
  const size_t blocks = size / 64;
  uint32_t abcd[4] = {ctx.A, ctx.B, ctx.C, ctx.D};
  if (lanes::TryCompress(abcd, p, blocks)) {
    ctx.A = abcd[0];
    ctx.B = abcd[1];
    ctx.C = abcd[2];
    ctx.D = abcd[3];
    const uint64_t bits = ((static_cast<uint64_t>(ctx.Nh) << 32) | ctx.Nl) + static_cast<uint64_t>(blocks) * 512;
    ctx.Nl = static_cast<MD5_LONG>(bits);
    ctx.Nh = static_cast<MD5_LONG>(bits >> 32);
  } else {
    Crypto().MD5_Update(&ctx, p, blocks * 64);
    lanes::DoneAlone();
  }
  Crypto().MD5_Update(&ctx, p + blocks * 64, size - blocks * 64);
}

Md5SideBySide::Md5SideBySide(size_t streams) {
  streams_.reserve(streams);
  for (size_t i = 0; i < streams; ++i) streams_.push_back(std::make_unique<Md5>());
}

Md5SideBySide::~Md5SideBySide() = default;

void Md5SideBySide::Update(std::span<const std::string_view> pieces) {
  if (!lanes::Available()) {
    for (size_t i = 0; i < streams_.size(); ++i) {
      Crypto().MD5_Update(&streams_[i]->state_->ctx, pieces[i].data(), pieces[i].size());
    }
    return;
  }
  // Each stream: a partial block left from before is completed alone, whole
  // blocks go to the lanes, and what is left over waits for the next piece.
  struct Stream {
    MD5_CTX* ctx;
    uint32_t abcd[4];
    const unsigned char* at;
    size_t blocks;
  };
  std::vector<Stream> open;
  open.reserve(streams_.size());
  for (size_t i = 0; i < streams_.size(); ++i) {
    MD5_CTX& ctx = streams_[i]->state_->ctx;
    auto p = reinterpret_cast<const unsigned char*>(pieces[i].data());
    size_t size = pieces[i].size();
    if (ctx.num != 0) {
      const size_t fill = std::min<size_t>(64 - ctx.num, size);
      Crypto().MD5_Update(&ctx, p, fill);
      p += fill;
      size -= fill;
    }
    const size_t blocks = size / 64;
    if (blocks > 0) {
      open.push_back({&ctx, {ctx.A, ctx.B, ctx.C, ctx.D}, p, blocks});
      const uint64_t bits = ((static_cast<uint64_t>(ctx.Nh) << 32) | ctx.Nl) + static_cast<uint64_t>(blocks) * 512;
      ctx.Nl = static_cast<MD5_LONG>(bits);
      ctx.Nh = static_cast<MD5_LONG>(bits >> 32);
    }
    // A tail shorter than a block only waits in the context's buffer, leaving
    // its state to the whole blocks before it.
    Crypto().MD5_Update(&ctx, p + blocks * 64, size - blocks * 64);
  }
  constexpr size_t kLanes = 16;
  while (!open.empty()) {
    const size_t count = std::min(open.size(), kLanes);
    size_t run = open[0].blocks;
    for (size_t i = 1; i < count; ++i) run = std::min(run, open[i].blocks);
    if (count == 1) {
      // One stream alone runs faster on the plain code than in a lane.
      Stream& s = open[0];
      MD5_CTX whole;
      Crypto().MD5_Init(&whole);
      whole.A = s.abcd[0];
      whole.B = s.abcd[1];
      whole.C = s.abcd[2];
      whole.D = s.abcd[3];
      Crypto().MD5_Update(&whole, s.at, run * 64);
      s.abcd[0] = whole.A;
      s.abcd[1] = whole.B;
      s.abcd[2] = whole.C;
      s.abcd[3] = whole.D;
    } else {
      uint32_t* states[kLanes];
      const unsigned char* data[kLanes];
      for (size_t i = 0; i < count; ++i) {
        states[i] = open[i].abcd;
        data[i] = open[i].at;
      }
      lanes::CompressSideBySide(states, data, static_cast<int>(count), run);
    }
    for (size_t i = 0; i < count; ++i) {
      open[i].at += run * 64;
      open[i].blocks -= run;
    }
    for (size_t i = count; i-- > 0;) {
      Stream& s = open[i];
      if (s.blocks != 0) continue;
      MD5_CTX& ctx = *s.ctx;
      ctx.A = s.abcd[0];
      ctx.B = s.abcd[1];
      ctx.C = s.abcd[2];
      ctx.D = s.abcd[3];
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

Md5Sum Md5::Finish() {
  Md5Sum sum{};
  Crypto().MD5_Final(sum.data(), &state_->ctx);
  Crypto().MD5_Init(&state_->ctx);
  return sum;
}

Md5Sum Md5Of(std::string_view data) {
  Md5 md5;
  md5.Update(data);
  return md5.Finish();
}

std::string Md5Hex(std::string_view data) { return HexEncode(Md5Of(data)); }

std::string Md5Base64(std::string_view data) { return Base64Encode(Md5Of(data)); }

struct HmacSha256Key::Pads {
  SHA256_CTX inner;
  SHA256_CTX outer;
};

HmacSha256Key::HmacSha256Key(std::string_view key) : pads_(std::make_unique<Pads>()) {
  constexpr size_t kBlock = 64;
  unsigned char block[kBlock] = {};
  if (key.size() > kBlock) {
    SHA256_CTX ctx;
    Crypto().SHA256_Init(&ctx);
    Crypto().SHA256_Update(&ctx, key.data(), key.size());
    Crypto().SHA256_Final(block, &ctx);
  } else {
    std::copy(key.begin(), key.end(), block);
  }
  unsigned char pad[kBlock];
  for (size_t i = 0; i < kBlock; ++i) pad[i] = static_cast<unsigned char>(block[i] ^ 0x36);
  Crypto().SHA256_Init(&pads_->inner);
  Crypto().SHA256_Update(&pads_->inner, pad, kBlock);
  for (size_t i = 0; i < kBlock; ++i) pad[i] = static_cast<unsigned char>(block[i] ^ 0x5c);
  Crypto().SHA256_Init(&pads_->outer);
  Crypto().SHA256_Update(&pads_->outer, pad, kBlock);
  std::fill(std::begin(block), std::end(block), 0);
  std::fill(std::begin(pad), std::end(pad), 0);
}

HmacSha256Key::~HmacSha256Key() = default;
HmacSha256Key::HmacSha256Key(const HmacSha256Key& other) : pads_(std::make_unique<Pads>(*other.pads_)) {}
HmacSha256Key& HmacSha256Key::operator=(const HmacSha256Key& other) {
  if (this != &other) pads_ = std::make_unique<Pads>(*other.pads_);
  return *this;
}
HmacSha256Key::HmacSha256Key(HmacSha256Key&&) noexcept = default;
HmacSha256Key& HmacSha256Key::operator=(HmacSha256Key&&) noexcept = default;

std::string HmacSha256Key::Hex(std::string_view message) const {
  unsigned char inner[SHA256_DIGEST_LENGTH];
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256_CTX ctx = pads_->inner;
  Crypto().SHA256_Update(&ctx, message.data(), message.size());
  Crypto().SHA256_Final(inner, &ctx);
  ctx = pads_->outer;
  Crypto().SHA256_Update(&ctx, inner, sizeof inner);
  Crypto().SHA256_Final(out, &ctx);
  return HexEncode(out, sizeof out);
}

std::string HmacSha256Hex(std::string_view key, std::string_view message) {
  return HmacSha256Key(key).Hex(message);
}

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RZ_CRC_FOLD 1

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

inline __m128i Load(const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// CRC-32 by carry-less multiplication: 64 bytes at a time are folded into four
// 128-bit remainders, which fold into one; its 16 bytes and the tail go through
// zlib. Folding keeps the CRC register of the message (x^(D+-32) mod P for a
// distance of D bits, bit-reflected), so the result is zlib's to the bit.
// x0..x3 hold the 64 bytes before p; size bytes are left from p.
__attribute__((target("pclmul,sse4.1"))) uint32_t Crc32FoldFrom(__m128i x0, __m128i x1, __m128i x2, __m128i x3,
                                                                 const unsigned char* p, size_t size) {
  const __m128i by64 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);  // x^480, x^544
  const __m128i by16 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);  // x^96, x^160
  for (; size >= 64; p += 64, size -= 64) {
    x0 = Fold(x0, by64, Load(p));
    x1 = Fold(x1, by64, Load(p + 16));
    x2 = Fold(x2, by64, Load(p + 32));
    x3 = Fold(x3, by64, Load(p + 48));
  }
  x0 = Fold(x0, by16, x1);
  x0 = Fold(x0, by16, x2);
  x0 = Fold(x0, by16, x3);
  for (; size >= 16; p += 16, size -= 16) x0 = Fold(x0, by16, Load(p));
  alignas(16) unsigned char rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x0);
  // A register of zero is an inverted CRC of all ones.
  uLong crc = crc32(0xffffffffUL, rest, sizeof rest);
  return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(size)));
}

// REQUIRES: size >= 64.
__attribute__((target("pclmul,sse4.1"))) uint32_t Crc32Fold(const unsigned char* p, size_t size,
                                                             uint32_t previous) {
  // The register at the start is the inverted previous CRC, added to the first bytes.
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(~previous)));
  return Crc32FoldFrom(x0, Load(p + 16), Load(p + 32), Load(p + 48), p + 64, size - 64);
}

// Four times as many remainders at once: sixteen, four to a 512-bit register,
// folded 256 bytes a step, then 64 bytes a step into one register whose four
// parts go on as above.
__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i FoldWide(__m512i x, __m512i k, __m512i next) {
  // 0x96: the three-way exclusive or.
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11),
                                   next, 0x96);
}

// REQUIRES: size >= 256.
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1"))) uint32_t Crc32FoldWide(const unsigned char* p,
                                                                                   size_t size, uint32_t previous) {
  const __m512i by256 = _mm512_broadcast_i32x4(_mm_set_epi64x(0x1322d1430, 0x11542778a));  // x^2016, x^2080
  const __m512i by64 = _mm512_broadcast_i32x4(_mm_set_epi64x(0x1c6e41596, 0x154442bd4));   // x^480, x^544
  __m512i x0 = _mm512_xor_si512(_mm512_loadu_si512(p),
                                _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(~previous))));
  __m512i x1 = _mm512_loadu_si512(p + 64);
  __m512i x2 = _mm512_loadu_si512(p + 128);
  __m512i x3 = _mm512_loadu_si512(p + 192);
  p += 256;
  size -= 256;
  for (; size >= 256; p += 256, size -= 256) {
    x0 = FoldWide(x0, by256, _mm512_loadu_si512(p));
    x1 = FoldWide(x1, by256, _mm512_loadu_si512(p + 64));
    x2 = FoldWide(x2, by256, _mm512_loadu_si512(p + 128));
    x3 = FoldWide(x3, by256, _mm512_loadu_si512(p + 192));
  }
  x0 = FoldWide(x0, by64, x1);
  x0 = FoldWide(x0, by64, x2);
  x0 = FoldWide(x0, by64, x3);
  return Crc32FoldFrom(_mm512_extracti32x4_epi32(x0, 0), _mm512_extracti32x4_epi32(x0, 1),
                       _mm512_extracti32x4_epi32(x0, 2), _mm512_extracti32x4_epi32(x0, 3), p, size);
}

bool CanFold() { return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1"); }
bool CanFoldWide() {
  return CanFold() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
}
#endif

}  // namespace

uint32_t Crc32Bytes(const void* data, size_t size, uint32_t previous) {
  uLong crc = previous;
  auto p = static_cast<const Bytef*>(data);
#ifdef RZ_CRC_FOLD
  static const bool fold = CanFold();
  static const bool wide = CanFoldWide();
  if (wide && size >= 256) return Crc32FoldWide(p, size, previous);
  if (fold && size >= 64) return Crc32Fold(p, size, previous);
#endif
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
  int n = Crypto().EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          static_cast<const unsigned char*>(data), static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool Base64Decode(std::string_view text, std::string& out) {
  if (text.size() % 4 != 0) return false;
  out.assign(3 * (text.size() / 4), '\0');
  int n = Crypto().EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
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
  if (count > 0 && Crypto().RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    throw FatalFailure("random: no entropy available");
  }
  return out;
}

}  // namespace rz::digest
