// Random names and numbers, none of them secret. Two kinds of generator:
// one shared by the whole program, seeded once from the clock in nanoseconds
// (names of probe files and temporary checks, progress-bar ids), and one per
// thread for ids (request ids, the emulator's names). Safe to call from
// several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rz::util {

// The 61 characters of random names; the digit zero is left out.
inline constexpr std::string_view kRandomAlphabet = "123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// count characters, each drawn uniformly from kRandomAlphabet; "" for count <= 0.
std::string GetRandomString(int count);

// A uniform number in [0, n); 0 when n <= 0.
int64_t RandomIntn(int64_t n);

// Unique ids, not secrets: drawn from a generator of the calling thread's own,
// seeded from the system's random source (where there is none, from the clock
// and the thread's stack address), so they cost neither a lock nor a system
// call. NewUuid is a version 4 UUID in its usual text form; RandomHex(n) is n
// random bytes as 2n lowercase hex digits.
std::string NewUuid();
std::string RandomHex(size_t bytes);

}  // namespace rz::util
