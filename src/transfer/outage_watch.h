// Giving up on a batch when the service is gone. Each transfer already retries
// its requests; once several transfers in a row have failed without reaching
// the service at all, the next ones would only repeat that, one by one, so the
// batch starts nothing more and says why. Thread-safe: the tasks of a batch
// report to one watch.
#pragma once

#include <atomic>
#include <string>

#include "util/error.h"

namespace rz::transfer {

class OutageWatch {
 public:
  // Transfers in a row that could not reach the service before the batch stops.
  static constexpr int kLimit = 5;

  // The outcome of one transfer: a connection-level failure lengthens the run
  // of them, anything else (a success, a refusal, a local failure) ends it.
  void Note(const Error& err) {
    if (!Unreachable(err)) {
      streak_.store(0);
      return;
    }
    if (streak_.fetch_add(1) + 1 >= kLimit) gaveUp_.store(true);
  }

  // True once kLimit transfers in a row failed that way; it stays true.
  bool GaveUp() const { return gaveUp_.load(); }

  // The line that ends such a batch, after its failure lines.
  static std::string StopLine() {
    return "Stopped: the service could not be reached " + std::to_string(kLimit) +
           " times in a row; nothing more was started.\n";
  }

 private:
  // A request that got no answer at all: the service client's error once its
  // retries are spent, or the transport failure the part routines see.
  static bool Unreachable(const Error& err) { return err.NeverAnswered(); }

  std::atomic<int> streak_{0};
  std::atomic<bool> gaveUp_{false};
};

}  // namespace rz::transfer
