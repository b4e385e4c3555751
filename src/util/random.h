// The program's one pseudo-random generator, seeded once from the clock in
// nanoseconds: random names for probe files and temporary checks, and numbers
// for progress-bar ids. Safe to call from several threads. Not for secrets.
#pragma once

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

}  // namespace rz::util
