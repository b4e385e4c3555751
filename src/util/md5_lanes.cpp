/*
 * Runs MD5's compression function for up to sixteen streams at once, one per 32-bit SIMD lane.
 * Callers enter through TryCompress. While fewer than kAloneBelow streams are hashing, a caller is
 * counted and sent back to hash alone, and must later call DoneAlone. Otherwise its job is queued
 * for one lazily started server thread. That thread fills free lanes from the queue, runs up to
 * kRunBlocks blocks, advances every job, and wakes the waiters once a job reaches zero blocks. One
 * mutex guards the queue, the counter and the jobs' progress. On builds without the intrinsics,
 * Available is false and TryCompress hands every nonempty request back to its caller.
 */
#include "util/md5_lanes.h"
#include "util/run_end.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Marks that the AVX-512 paths below are compiled; whether the processor can run them is checked
// at run time by Detect.
#define RZ_MD5_LANES 1
// GCC 12 takes the intrinsics' deliberately undefined registers for uninitialised reads.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#endif

namespace rz::digest::lanes {

namespace {

// A 512-bit register holds sixteen 32-bit words, one per lane.
constexpr int kLanes = 16;
// Streams hashed at once (besides the caller) from which the caller joins the lanes.
constexpr int kAloneBelow = 4;
// Blocks run between looks at the queue: newcomers join after at most 16 KiB.
constexpr size_t kRunBlocks = 256;

// Pretend-stream for idle lanes: hashes the same zero block over and over.
alignas(64) const unsigned char kIdleBlock[64] = {};

#ifdef RZ_MD5_LANES

// P is the intrinsics' prefix: _mm512 (sixteen lanes) or _mm256 (eight).
#define RZ_MD5_STEP(P, imm, a, b, c, d, m, k, s)                                                         \
  a = P##_add_epi32(                                                                                   \
      b, P##_rol_epi32(P##_add_epi32(P##_add_epi32(a, P##_ternarylogic_epi32(b, c, d, imm)),            \
                                     P##_add_epi32(m, P##_set1_epi32(static_cast<int>(k)))),            \
                       s))

// Truth tables of MD5's four round functions of (b, c, d).
constexpr int kF = 0xCA;  // (b & c) | (~b & d)
constexpr int kG = 0xE4;  // (b & d) | (c & ~d)
constexpr int kH = 0x96;  // b ^ c ^ d
constexpr int kI = 0x39;  // c ^ (b | ~d)

// MD5's 64 steps over the message words m of one block per lane.
#define RZ_MD5_ROUNDS(P)                                    \
    RZ_MD5_STEP(P, kF, a, b, c, d, m[0], 0xd76aa478, 7);    \
    RZ_MD5_STEP(P, kF, d, a, b, c, m[1], 0xe8c7b756, 12);   \
    RZ_MD5_STEP(P, kF, c, d, a, b, m[2], 0x242070db, 17);   \
    RZ_MD5_STEP(P, kF, b, c, d, a, m[3], 0xc1bdceee, 22);   \
    RZ_MD5_STEP(P, kF, a, b, c, d, m[4], 0xf57c0faf, 7);    \
    RZ_MD5_STEP(P, kF, d, a, b, c, m[5], 0x4787c62a, 12);   \
    RZ_MD5_STEP(P, kF, c, d, a, b, m[6], 0xa8304613, 17);   \
    RZ_MD5_STEP(P, kF, b, c, d, a, m[7], 0xfd469501, 22);   \
    RZ_MD5_STEP(P, kF, a, b, c, d, m[8], 0x698098d8, 7);    \
    RZ_MD5_STEP(P, kF, d, a, b, c, m[9], 0x8b44f7af, 12);   \
    RZ_MD5_STEP(P, kF, c, d, a, b, m[10], 0xffff5bb1, 17);  \
    RZ_MD5_STEP(P, kF, b, c, d, a, m[11], 0x895cd7be, 22);  \
    RZ_MD5_STEP(P, kF, a, b, c, d, m[12], 0x6b901122, 7);   \
    RZ_MD5_STEP(P, kF, d, a, b, c, m[13], 0xfd987193, 12);  \
    RZ_MD5_STEP(P, kF, c, d, a, b, m[14], 0xa679438e, 17);  \
    RZ_MD5_STEP(P, kF, b, c, d, a, m[15], 0x49b40821, 22);  \
    RZ_MD5_STEP(P, kG, a, b, c, d, m[1], 0xf61e2562, 5);    \
    RZ_MD5_STEP(P, kG, d, a, b, c, m[6], 0xc040b340, 9);    \
    RZ_MD5_STEP(P, kG, c, d, a, b, m[11], 0x265e5a51, 14);  \
    RZ_MD5_STEP(P, kG, b, c, d, a, m[0], 0xe9b6c7aa, 20);   \
    RZ_MD5_STEP(P, kG, a, b, c, d, m[5], 0xd62f105d, 5);    \
    RZ_MD5_STEP(P, kG, d, a, b, c, m[10], 0x02441453, 9);   \
    RZ_MD5_STEP(P, kG, c, d, a, b, m[15], 0xd8a1e681, 14);  \
    RZ_MD5_STEP(P, kG, b, c, d, a, m[4], 0xe7d3fbc8, 20);   \
    RZ_MD5_STEP(P, kG, a, b, c, d, m[9], 0x21e1cde6, 5);    \
    RZ_MD5_STEP(P, kG, d, a, b, c, m[14], 0xc33707d6, 9);   \
    RZ_MD5_STEP(P, kG, c, d, a, b, m[3], 0xf4d50d87, 14);   \
    RZ_MD5_STEP(P, kG, b, c, d, a, m[8], 0x455a14ed, 20);   \
    RZ_MD5_STEP(P, kG, a, b, c, d, m[13], 0xa9e3e905, 5);   \
    RZ_MD5_STEP(P, kG, d, a, b, c, m[2], 0xfcefa3f8, 9);    \
    RZ_MD5_STEP(P, kG, c, d, a, b, m[7], 0x676f02d9, 14);   \
    RZ_MD5_STEP(P, kG, b, c, d, a, m[12], 0x8d2a4c8a, 20);  \
    RZ_MD5_STEP(P, kH, a, b, c, d, m[5], 0xfffa3942, 4);    \
    RZ_MD5_STEP(P, kH, d, a, b, c, m[8], 0x8771f681, 11);   \
    RZ_MD5_STEP(P, kH, c, d, a, b, m[11], 0x6d9d6122, 16);  \
    RZ_MD5_STEP(P, kH, b, c, d, a, m[14], 0xfde5380c, 23);  \
    RZ_MD5_STEP(P, kH, a, b, c, d, m[1], 0xa4beea44, 4);    \
    RZ_MD5_STEP(P, kH, d, a, b, c, m[4], 0x4bdecfa9, 11);   \
    RZ_MD5_STEP(P, kH, c, d, a, b, m[7], 0xf6bb4b60, 16);   \
    RZ_MD5_STEP(P, kH, b, c, d, a, m[10], 0xbebfbc70, 23);  \
    RZ_MD5_STEP(P, kH, a, b, c, d, m[13], 0x289b7ec6, 4);   \
    RZ_MD5_STEP(P, kH, d, a, b, c, m[0], 0xeaa127fa, 11);   \
    RZ_MD5_STEP(P, kH, c, d, a, b, m[3], 0xd4ef3085, 16);   \
    RZ_MD5_STEP(P, kH, b, c, d, a, m[6], 0x04881d05, 23);   \
    RZ_MD5_STEP(P, kH, a, b, c, d, m[9], 0xd9d4d039, 4);    \
    RZ_MD5_STEP(P, kH, d, a, b, c, m[12], 0xe6db99e5, 11);  \
    RZ_MD5_STEP(P, kH, c, d, a, b, m[15], 0x1fa27cf8, 16);  \
    RZ_MD5_STEP(P, kH, b, c, d, a, m[2], 0xc4ac5665, 23);   \
    RZ_MD5_STEP(P, kI, a, b, c, d, m[0], 0xf4292244, 6);    \
    RZ_MD5_STEP(P, kI, d, a, b, c, m[7], 0x432aff97, 10);   \
    RZ_MD5_STEP(P, kI, c, d, a, b, m[14], 0xab9423a7, 15);  \
    RZ_MD5_STEP(P, kI, b, c, d, a, m[5], 0xfc93a039, 21);   \
    RZ_MD5_STEP(P, kI, a, b, c, d, m[12], 0x655b59c3, 6);   \
    RZ_MD5_STEP(P, kI, d, a, b, c, m[3], 0x8f0ccc92, 10);   \
    RZ_MD5_STEP(P, kI, c, d, a, b, m[10], 0xffeff47d, 15);  \
    RZ_MD5_STEP(P, kI, b, c, d, a, m[1], 0x85845dd1, 21);   \
    RZ_MD5_STEP(P, kI, a, b, c, d, m[8], 0x6fa87e4f, 6);    \
    RZ_MD5_STEP(P, kI, d, a, b, c, m[15], 0xfe2ce6e0, 10);  \
    RZ_MD5_STEP(P, kI, c, d, a, b, m[6], 0xa3014314, 15);   \
    RZ_MD5_STEP(P, kI, b, c, d, a, m[13], 0x4e0811a1, 21);  \
    RZ_MD5_STEP(P, kI, a, b, c, d, m[4], 0xf7537e82, 6);    \
    RZ_MD5_STEP(P, kI, d, a, b, c, m[11], 0xbd3af235, 10);  \
    RZ_MD5_STEP(P, kI, c, d, a, b, m[2], 0x2ad7d2bb, 15);   \
    RZ_MD5_STEP(P, kI, b, c, d, a, m[9], 0xeb86d391, 21);

// Rows (one 64-byte block per lane) into columns (one message word per register).
__attribute__((target("avx512f"))) inline void Transpose(__m512i r[16]) {
  // Transposes a 16x16 matrix of 32-bit words in four stages: pairs of rows interleave their
  // words, then their 64-bit pairs, then their 128-bit quarters twice.
  __m512i t[16];
  for (int i = 0; i < 16; i += 2) {
    t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
  }
  for (int i = 0; i < 16; i += 4) {
    r[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
    r[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
    r[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
    r[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int i = 0; i < 16; i += 8) {
    for (int j = 0; j < 4; ++j) {
      t[i + j] = _mm512_shuffle_i32x4(r[i + j], r[i + j + 4], 0x88);
      t[i + j + 4] = _mm512_shuffle_i32x4(r[i + j], r[i + j + 4], 0xdd);
    }
  }
  for (int j = 0; j < 8; ++j) {
    r[j] = _mm512_shuffle_i32x4(t[j], t[j + 8], 0x88);
    r[j + 8] = _mm512_shuffle_i32x4(t[j], t[j + 8], 0xdd);
  }
}

// Idle lanes start from a zero state and hash kIdleBlock, so every lane does the same work; only
// active lanes' states are written back.
__attribute__((target("avx512f"))) void Run(uint32_t* const* states, const unsigned char* const* data,
                                            const bool* active, size_t blocks) {
  alignas(64) uint32_t sa[kLanes], sb[kLanes], sc[kLanes], sd[kLanes];
  const unsigned char* at[kLanes];
  size_t step[kLanes];
  for (int i = 0; i < kLanes; ++i) {
    const bool on = active[i];
    sa[i] = on ? states[i][0] : 0;
    sb[i] = on ? states[i][1] : 0;
    sc[i] = on ? states[i][2] : 0;
    sd[i] = on ? states[i][3] : 0;
    // A step of 0 keeps an idle lane on the single 64-byte zero block, so its loads never run past
    // it however many blocks the pass takes.
    at[i] = on ? data[i] : kIdleBlock;
    step[i] = on ? 64 : 0;
  }
  __m512i a = _mm512_load_si512(sa), b = _mm512_load_si512(sb), c = _mm512_load_si512(sc),
          d = _mm512_load_si512(sd);
  for (size_t blk = 0; blk < blocks; ++blk) {
    __m512i m[16];
    for (int i = 0; i < kLanes; ++i) {
      // Unaligned load, since a caller's data has no alignment guarantee.
      m[i] = _mm512_loadu_si512(at[i]);
      at[i] += step[i];
    }
    // Afterwards m[k] holds word k of every lane's block, the layout the 64 steps index as
    // m[0..15].
    Transpose(m);
    // MD5 adds the state from before the block to the result of its 64 steps.
    const __m512i a0 = a, b0 = b, c0 = c, d0 = d;
    RZ_MD5_ROUNDS(_mm512);
    a = _mm512_add_epi32(a, a0);
    b = _mm512_add_epi32(b, b0);
    c = _mm512_add_epi32(c, c0);
    d = _mm512_add_epi32(d, d0);
  }
  _mm512_store_si512(sa, a);
  _mm512_store_si512(sb, b);
  _mm512_store_si512(sc, c);
  _mm512_store_si512(sd, d);
  // Idle lanes are skipped because their state pointers may be null, as Serve leaves them.
  for (int i = 0; i < kLanes; ++i) {
    if (!active[i]) continue;
    states[i][0] = sa[i];
    states[i][1] = sb[i];
    states[i][2] = sc[i];
    states[i][3] = sd[i];
  }
}

// Eight lanes in 256-bit registers. Where a 512-bit operation costs two
// 256-bit ones, eight streams or fewer run twice as fast here.
constexpr int kNarrowLanes = 8;

// Words 0-7 of the lanes' blocks in r[0..7] (one lane per register) into one
// word per register, and likewise words 8-15 in r[8..15].
__attribute__((target("avx512f,avx512vl"))) inline void TransposeNarrow(__m256i r[16]) {
  // Each half is an 8x8 transpose: r[0..7] yields words 0-7 of all lanes, r[8..15] words 8-15.
  for (int h = 0; h < 16; h += 8) {
    __m256i t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
      t[i] = _mm256_unpacklo_epi32(r[h + i], r[h + i + 1]);
      t[i + 1] = _mm256_unpackhi_epi32(r[h + i], r[h + i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
      u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
      u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
      u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
      u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    for (int j = 0; j < 4; ++j) {
      // The last stage joins 128-bit halves from u[j] and u[j + 4] to complete the columns.
      r[h + j] = _mm256_permute2x128_si256(u[j], u[j + 4], 0x20);
      r[h + j + 4] = _mm256_permute2x128_si256(u[j], u[j + 4], 0x31);
    }
  }
}

// The same as Run, but with eight lanes in 256-bit registers.
__attribute__((target("avx512f,avx512vl"))) void RunNarrow(uint32_t* const* states, const unsigned char* const* data,
                                                           const bool* active, size_t blocks) {
  alignas(32) uint32_t sa[kNarrowLanes], sb[kNarrowLanes], sc[kNarrowLanes], sd[kNarrowLanes];
  const unsigned char* at[kNarrowLanes];
  size_t step[kNarrowLanes];
  for (int i = 0; i < kNarrowLanes; ++i) {
    const bool on = active[i];
    sa[i] = on ? states[i][0] : 0;
    sb[i] = on ? states[i][1] : 0;
    sc[i] = on ? states[i][2] : 0;
    sd[i] = on ? states[i][3] : 0;
    at[i] = on ? data[i] : kIdleBlock;
    step[i] = on ? 64 : 0;
  }
  __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(sa));
  __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(sb));
  __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(sc));
  __m256i d = _mm256_load_si256(reinterpret_cast<const __m256i*>(sd));
  for (size_t blk = 0; blk < blocks; ++blk) {
    __m256i m[16];
    for (int i = 0; i < kNarrowLanes; ++i) {
      m[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at[i]));
      // Each block is loaded as two 32-byte halves, giving the layout TransposeNarrow expects.
      m[i + 8] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at[i] + 32));
      at[i] += step[i];
    }
    TransposeNarrow(m);
    const __m256i a0 = a, b0 = b, c0 = c, d0 = d;
    RZ_MD5_ROUNDS(_mm256);
    a = _mm256_add_epi32(a, a0);
    b = _mm256_add_epi32(b, b0);
    c = _mm256_add_epi32(c, c0);
    d = _mm256_add_epi32(d, d0);
  }
  _mm256_store_si256(reinterpret_cast<__m256i*>(sa), a);
  _mm256_store_si256(reinterpret_cast<__m256i*>(sb), b);
  _mm256_store_si256(reinterpret_cast<__m256i*>(sc), c);
  _mm256_store_si256(reinterpret_cast<__m256i*>(sd), d);
  for (int i = 0; i < kNarrowLanes; ++i) {
    if (!active[i]) continue;
    states[i][0] = sa[i];
    states[i][1] = sb[i];
    states[i][2] = sc[i];
    states[i][3] = sd[i];
  }
}

#undef RZ_MD5_ROUNDS
#undef RZ_MD5_STEP

// The 256-bit rotate and ternary-logic forms used by RunNarrow need AVX-512VL in addition to
// AVX-512F.
bool Detect() { return __builtin_cpu_supports("avx512f"); }
bool DetectNarrow() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"); }

#else

// These do nothing, and Detect reports false, so TryCompress never calls them.
void Run(uint32_t* const*, const unsigned char* const*, const bool*, size_t) {}
void RunNarrow(uint32_t* const*, const unsigned char* const*, const bool*, size_t) {}
bool Detect() { return false; }
bool DetectNarrow() { return false; }

#endif

// One thread runs every batched stream. Callers wait for their own blocks; the
// thread lives as long as the process (the engine is never destroyed).
class Engine {
 public:
  // The counter covers streams in either mode. With 0 to 3 streams already hashing, the caller
  // goes alone; from the fifth concurrent stream on, each joins the lanes.
  bool TryCompress(uint32_t state[4], const unsigned char* data, size_t blocks) {
    std::unique_lock lock(mu_);
    // A pass costs the same however many lanes it fills; below about five
    // streams, hashing each on its own thread is faster.
    if (hashing_ < kAloneBelow) {
      ++hashing_;
      return false;
    }
    if (!started_) {
      // The thread starts on the first queued job, and it is detached because the engine is never
      // destroyed.
      std::thread(util::Guarded([this] { Serve(); })).detach();
      started_ = true;
    }
    // Job lives on this caller's stack, and Serve holds a pointer to it. The caller must therefore
    // stay until blocks reaches 0, when Serve has already dropped it.
    Job job{state, data, blocks};
    ++hashing_;
    queue_.push_back(&job);
    work_.notify_one();
    // done_ wakes every waiter, and each one rechecks only its own job.
    done_.wait(lock, [&] { return job.blocks == 0; });
    // Runs under the lock that wait takes back on return.
    --hashing_;
    return true;
  }

  // Balances a TryCompress that returned false, which counted the caller as hashing alone.
  void DoneAlone() {
    std::lock_guard lock(mu_);
    --hashing_;
  }

 private:
  struct Job {
    uint32_t* state;
    const unsigned char* data;
    size_t blocks;
  };

  // It sleeps only when nothing is queued and every lane is empty. While any lane is busy, it
  // keeps making passes.
  void Serve() {
    std::array<Job*, kLanes> lane{};
    std::unique_lock lock(mu_);
    while (true) {
      work_.wait(lock, [&] {
        return !queue_.empty() || std::any_of(lane.begin(), lane.end(), [](Job* j) { return j != nullptr; });
      });
      // Free lanes take queued jobs in arrival order; a seventeenth job waits until a lane
      // empties.
      for (auto& slot : lane) {
        if (slot == nullptr && !queue_.empty()) {
          slot = queue_.front();
          queue_.pop_front();
        }
      }
      // A pass runs for the shortest remaining job, capped at kRunBlocks, so no lane reads past
      // its data. For example, jobs of 1000 and 100 blocks run 100 blocks, and the second job's
      // lane then frees.
      size_t run = kRunBlocks;
      uint32_t* states[kLanes] = {};
      const unsigned char* data[kLanes] = {};
      bool active[kLanes] = {};
      for (int i = 0; i < kLanes; ++i) {
        if (lane[i] == nullptr) continue;
        run = std::min(run, lane[i]->blocks);
        states[i] = lane[i]->state;
        data[i] = lane[i]->data;
        active[i] = true;
      }
      // Callers only read their job once blocks reaches 0, so the run needs no lock.
      lock.unlock();
      // States and data are handed over by pointer; Run writes each active job's state in place.
      Run(states, data, active, run);
      lock.lock();
      bool finished = false;
      for (auto& slot : lane) {
        if (slot == nullptr) continue;
        // Each block is 64 bytes, so data moves on by 64 * run.
        slot->data += 64 * run;
        slot->blocks -= run;
        if (slot->blocks == 0) {
          slot = nullptr;
          finished = true;
        }
      }
      // Only passes that emptied a lane wake the waiters.
      if (finished) done_.notify_all();
    }
  }

  // Guards queue_, hashing_, started_ and each queued job's data and blocks.
  std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable done_;
  // Pointers to jobs on the stacks of waiting callers, not yet given a lane.
  std::deque<Job*> queue_;
  int hashing_ = 0;  // streams being hashed now, alone or here
  bool started_ = false;
};

// Process-wide: its lane threads serve every digest of the run.
Engine& Shared() {
  // A function-local static is initialised once even when the first calls race, so there is one
  // engine.
  static Engine* engine = new Engine();  // never destroyed: its thread may run until exit
  return *engine;
}

}  // namespace

// Detected once, then cached.
bool Available() {
  static const bool available = Detect();
  return available;
}

// Zero blocks return true without counting the caller, so no DoneAlone is owed.
bool TryCompress(uint32_t state[4], const unsigned char* data, size_t blocks) {
  if (blocks == 0) return true;
  // Here too nothing is counted, and DoneAlone touches the counter only when Available, so the
  // pairing holds on every processor.
  if (!Available()) return false;
  return Shared().TryCompress(state, data, blocks);
}

void DoneAlone() {
  if (Available()) Shared().DoneAlone();
}

// Bypasses the engine and its counter, running the given streams directly on the calling thread.
void CompressSideBySide(uint32_t* const* states, const unsigned char* const* data, int count, size_t blocks) {
  static const bool narrow = DetectNarrow();
  uint32_t* s[kLanes] = {};
  const unsigned char* d[kLanes] = {};
  bool active[kLanes] = {};
  // Streams past the sixteenth are ignored; the remaining lanes stay idle.
  for (int i = 0; i < count && i < kLanes; ++i) {
    s[i] = states[i];
    d[i] = data[i];
    active[i] = true;
  }
  // Eight streams or fewer take the 256-bit path when the processor supports it; otherwise all
  // sixteen lanes run, with the unused ones idle.
  if (narrow && count <= kNarrowLanes) {
    RunNarrow(s, d, active, blocks);
  } else {
    Run(s, d, active, blocks);
  }
}

}  // namespace rz::digest::lanes
