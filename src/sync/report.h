// The totals of a sync run and the console lines of its failures. The tally
// is counted by the tasks that run the operations, so no thread of its own
// waits for results.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "console/output.h"
#include "listing/file_detail.h"
#include "util/error.h"

namespace rz::sync {

// Thread-safe.
class SyncTally {
 public:
  void add(bool succeeded) { (succeeded ? successed_ : failed_).fetch_add(1, std::memory_order_relaxed); }
  // Only once every task that adds has been joined.
  listing::executeResult totals() const { return {failed_.load(), successed_.load()}; }

 private:
  std::atomic<int64_t> failed_{0};
  std::atomic<int64_t> successed_{0};
};

// "Failed <line>. Error: <err>", unless quiet.
void reportFailedOperation(const console::Console& console, const std::string& line, const Error& err);

// An entry that could not be read or judged: "It may have been deleted!" when
// it no longer exists. Unless quiet.
void reportFailedEntry(const console::Console& console, const Error& err);

}  // namespace rz::sync
