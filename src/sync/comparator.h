// Merges the source and destination listings of a sync, both in ascending byte
// order of their relative keys, holding only the current entry of each side,
// and turns the strategies' answers into copy and delete operations on a
// bounded queue. The comparing thread closes the queue whenever it stops, so a
// consumer never waits for operations that cannot come.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "listing/file_detail.h"
#include "listing/file_list_iterator.h"
#include "sync/strategy.h"
#include "sync/sync_args.h"
#include "util/channel.h"
#include "util/error.h"

namespace rz::sync {

struct syncOpDetail {
  SyncOperation syncFunc = SyncOperation::None;  // None for error and end items
  std::shared_ptr<listing::fileDetail> srcFileInfo;
  std::shared_ptr<listing::fileDetail> dstFileInfo;
  std::string srcPath;  // empty for a delete
  std::string dstPath;
  Error err;
  bool ended = false;
};

// True for an error that fails one entry and lets the merge go on: a file
// that vanished between listing and reading, or an entry the walk passed by.
bool isEntryOnlyError(const Error& err);

// True for the key of a transfer's temporary download file or destination
// lock ("rirazo.temp." or "rirazo.lock." and a lower-case hex MD5): a sync
// neither compares nor deletes one found at its local destination, where
// another run (or a worker of this one) may be using it.
bool isTransferTempFile(std::string_view key);

class Comparator {
 public:
  // Starts the comparing thread, which owns the listers and strategies.
  // notAtSrc (entries only at the destination) is absent without --delete.
  Comparator(std::shared_ptr<syncStrategyInfterface> atBoth, std::shared_ptr<syncStrategyInfterface> notAtDst,
             std::shared_ptr<syncStrategyInfterface> notAtSrc, std::shared_ptr<const syncArgs> info,
             std::unique_ptr<listing::fileListIterator> srcLister, std::unique_ptr<listing::fileListIterator> dstLister);
  // Stops the comparing thread (and with it the listers) and joins it.
  ~Comparator();
  Comparator(const Comparator&) = delete;
  Comparator& operator=(const Comparator&) = delete;

  // The next operation. Once the comparing thread has stopped and its queue is
  // drained this is an ended operation; waiting longer than the time-out fails
  // with "Get next sync operation time out!".
  Result<syncOpDetail> next();

  // 36000 seconds unless a test shortens it.
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(36000);

 private:
  std::shared_ptr<util::Channel<syncOpDetail>> syncOpChan_;
  std::thread worker_;
};

// Argument order as the driver has them: both sides, only at the source, only
// at the destination (or none).
std::unique_ptr<Comparator> NewComparator(std::shared_ptr<syncStrategyInfterface> atBoth,
                                          std::shared_ptr<syncStrategyInfterface> onlyAtSrc,
                                          std::shared_ptr<syncStrategyInfterface> onlyAtDst,
                                          std::shared_ptr<const syncArgs> info,
                                          std::unique_ptr<listing::fileListIterator> srcLister,
                                          std::unique_ptr<listing::fileListIterator> dstLister);

// Where a source entry goes: its relative key below the destination folder or
// key prefix, in that side's path form.
std::string deduceDstFullPath(const syncArgs& info, const listing::fileDetail& src);

}  // namespace rz::sync
