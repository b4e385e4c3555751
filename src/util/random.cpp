#include "util/random.h"

#include <chrono>
#include <mutex>
#include <random>

namespace rz::util {

namespace {

struct Generator {
  std::mutex mu;
  std::mt19937_64 engine{static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count())};
};

Generator& Shared() {
  static Generator* generator = new Generator();  // worker threads may draw while the process exits
  return *generator;
}

}  // namespace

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
  std::uniform_int_distribution<int64_t> pick(0, n - 1);
  auto& g = Shared();
  std::lock_guard lock(g.mu);
  return pick(g.engine);
}

}  // namespace rz::util
