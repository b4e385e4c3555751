/*
 * Supplies the header's random strings, numbers and ids from two kinds of Mersenne Twister engine.
 * GetRandomString and RandomIntn draw from one process-wide engine seeded from the wall clock,
 * holding its mutex for the whole draw. NewUuid and RandomHex draw through FillRandom from an
 * engine that each thread seeds on its own first use, so they take no lock and never wait on the
 * shared one.
 */
#include "util/random.h"

#include "util/digest.h"

#include <chrono>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

namespace rz::util {

namespace {

struct Generator {
  std::mutex mu;
  std::mt19937_64 engine{static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count())};
};

// Process-wide: one seeded generator for every draw of the run, under its lock.
Generator& Shared() {
  static Generator* generator = new Generator();  // worker threads may draw while the process exits
  return *generator;
}

// Per thread (thread_local): one seeded engine each, so ids need no lock.
std::mt19937_64& IdEngine() {
  // The lambda runs once per thread, at its first id. It mixes up to four words from
  // std::random_device with both clocks and the address of a local variable, so two threads seeded
  // in the same clock tick still get different seeds.
  thread_local std::mt19937_64 engine = [] {
    std::vector<uint32_t> words;
    try {
      std::random_device device;
      for (int i = 0; i < 4; ++i) words.push_back(device());
    } catch (const std::exception&) {
      // No system source: the clock and this thread's stack still tell processes and threads apart.
    }
    int anchor = 0;
    auto here = reinterpret_cast<uintptr_t>(&anchor);
    auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    words.push_back(static_cast<uint32_t>(now));
    words.push_back(static_cast<uint32_t>(now >> 32));
    words.push_back(static_cast<uint32_t>(here));
    words.push_back(static_cast<uint32_t>(static_cast<uint64_t>(here) >> 32));
    std::seed_seq seed(words.begin(), words.end());
    return std::mt19937_64(seed);
  }();
  return engine;
}

void FillRandom(unsigned char* bytes, size_t size) {
  auto& engine = IdEngine();
  // Each engine call gives 64 bits, written low byte first into up to 8 bytes. For size 10, two
  // words are drawn and only the low 2 bytes of the second are used.
  for (size_t i = 0; i < size; i += 8) {
    uint64_t word = engine();
    for (size_t j = i; j < size && j < i + 8; ++j, word >>= 8) bytes[j] = static_cast<unsigned char>(word);
  }
}

}  // namespace

std::string NewUuid() {
  unsigned char b[16];
  FillRandom(b, sizeof b);
  // Marks the id as version 4: the high nibble of byte 6 becomes 4, and the top two bits of byte 8
  // become binary 10, the variant bits.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string out;
  out.reserve(36);
  // Byte groups of 4, 2, 2, 2 and 6 give hex groups of 8-4-4-4-12 digits, which with 4 dashes make
  // the 36 characters reserved above.
  for (auto [from, to] : {std::pair{0, 4}, {4, 6}, {6, 8}, {8, 10}, {10, 16}}) {
    if (from > 0) out += '-';
    out += digest::HexEncode(b + from, static_cast<size_t>(to - from));
  }
  return out;
}

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> b(bytes);
  FillRandom(b.data(), b.size());
  return digest::HexEncode(b.data(), b.size());
}

std::string GetRandomString(int count) {
  if (count <= 0) return {};
  std::string out(static_cast<size_t>(count), '\0');
  std::uniform_int_distribution<size_t> pick(0, kRandomAlphabet.size() - 1);
  auto& g = Shared();
  std::lock_guard lock(g.mu);
  for (auto& c : out) c = kRandomAlphabet[pick(g.engine)];
  return out;
}

int64_t RandomIntn(int64_t n) {
  if (n <= 0) return 0;
  // For n = 1 the range is [0, 0] and the result is always 0. n <= 0 returned above because it
  // would give an empty range.
  std::uniform_int_distribution<int64_t> pick(0, n - 1);
  auto& g = Shared();
  std::lock_guard lock(g.mu);
  return pick(g.engine);
}

}  // namespace rz::util
