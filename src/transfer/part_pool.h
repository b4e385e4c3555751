// The workers of one multipart transfer. The dispatcher takes one of T tokens
// (waiting beside the error queue) before it hands a part over, so at most T
// parts are in flight; a worker gives its token back when its part is done.
// Stop() makes workers skip the parts not yet begun and lets long parts end
// early; the destructor stops and joins every worker, so none outlives the
// transfer that started it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "util/channel.h"
#include "util/run_end.h"

namespace rz::transfer {

template <class Job>
class PartPool {
 public:
  // work runs on a worker thread for each part handed over.
  // REQUIRES: tokenCount >= 1; whatever work refers to outlives the pool.
  PartPool(int64_t tokenCount, int64_t workerCount, std::function<void(Job&)> work)
      : tokens_(static_cast<size_t>(tokenCount)), jobs_(static_cast<size_t>(tokenCount)), work_(std::move(work)) {
    for (int64_t t = 0; t < tokenCount; ++t) tokens_.Send(t);
    workerCount = std::clamp<int64_t>(workerCount, 0, tokenCount);
    workers_.reserve(static_cast<size_t>(workerCount));
    for (int64_t w = 0; w < workerCount; ++w) workers_.emplace_back(util::Guarded([this] { Run(); }));
  }
  ~PartPool() {
    Stop();
    Join();
  }
  PartPool(const PartPool&) = delete;
  PartPool& operator=(const PartPool&) = delete;

  util::Channel<int64_t>& tokens() { return tokens_; }

  // Never waits. REQUIRES: token was just taken from tokens().
  void Submit(int64_t token, Job job) { jobs_.Send({token, std::move(job)}); }

  void Stop() { stop_.store(true); }
  bool stopping() const { return stop_.load(); }

  // Lets every worker finish the part it has begun, then joins them all.
  void Join() {
    jobs_.Close();
    for (auto& w : workers_) {
      if (w.joinable()) w.join();
    }
  }

 private:
  void Run() {
    while (auto item = jobs_.Receive()) {
      if (!stop_.load()) work_(item->second);
      tokens_.Send(item->first);
    }
  }

  util::Channel<int64_t> tokens_;
  util::Channel<std::pair<int64_t, Job>> jobs_;
  std::function<void(Job&)> work_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

}  // namespace rz::transfer
