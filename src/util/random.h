// The program's one pseudo-random generator, seeded once from the clock in
// nanoseconds: random names for probe files and temporary checks, and numbers
// for progress-bar ids. Safe to call from several threads. Not for secrets.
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
// seeded from the system's random source, so they cost neither a lock nor a
// system call. NewUuid is a version 4 UUID in its usual text form;
// RandomHex(n) is n random bytes as 2n lowercase hex digits.
std::string NewUuid();
std::string RandomHex(size_t bytes);

}  // namespace rz::util
