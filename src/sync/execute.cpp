/*
 * Runs a sync from start to end. StartRun opens the source client, both listers, the strategies
 * and the Comparator. DriveOperations takes the comparator's operations on the calling thread,
 * reports errors that failed one entry only, plans the rest and submits them to an OperationPool.
 * The pool's tasks call runSyncOperation and add their results to a shared tally. An OutageWatch
 * shared by the driver and every task stops both new pulls and operations not yet started.
 * Teardown keeps an order: the comparator is destroyed before Finish, and totals are read only
 * after every task is joined.
 */
#include "sync/execute.h"

#include <fmt/printf.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "console/output.h"
#include "listing/local_file_iterator.h"
#include "listing/local_path.h"
#include "listing/object_list_iterator.h"
#include "platform/files.h"
#include "service/bucket_objects.h"
#include "sync/plan.h"
#include "sync/sync_driver.h"
#include "transfer/outage_watch.h"
#include "util/fs.h"
#include "util/run_end.h"

namespace rz::sync {

using namespace rz::service;
using namespace rz::listing;

namespace {

Error DownloadBelowFolder(const SyncContext& c, const syncOpDetail& op, const fileDetail& src) {
  const syncArgs& a = *c.args;
  // Only below the destination folder and never through a link there,
  // whatever the key says.
  auto local = joinKeyBelowFolder(a.dstPath, src.key);
  if (!local) return local.error();
  if (Error link = checkNoLinkBelow(a.dstPath, *local)) return link;
  return c.handler->Download({.client = c.dstClient,
                              .bucket = a.srcBucketName,
                              .key = op.srcPath,
                              .dstPath = *local,
                              .tmpFolder = c.tmpFolder,
                              .source = {src.size, src.mtime, src.gtime},
                              .restart = c.restart,
                              .console = c.console,
                              .yes = true,
                              .target = transfer::DownloadTarget::Exact});
}

Error DeleteLocalBelowFolder(const SyncContext& c, const syncOpDetail& op) {
  // The walk passed links by; one put there since is not deleted either.
  auto walked = util::Abs(c.args->dstPath);
  if (!walked) return walked.error();
  if (Error link = checkNoLinkBelow(*walked, op.dstPath)) return link;
  // A folder at the path is refused with an error, and RemoveFile is never reached.
  if (util::DoesDirExist(op.dstPath)) return Error::Message(fmt::sprintf("%s is directory", op.dstPath));
  // A non-zero result is an errno value, reported with the path.
  if (const int err = platform::RemoveFile(op.dstPath); err != 0) return Error::FromErrno("remove", op.dstPath, err);
  c.console.printIfNotQuiet("Delete file: %s\n", op.dstPath);
  return {};
}

}  // namespace

Error runSyncOperation(const SyncContext& c, const PlannedOperation& planned) {
  // An empty entry bound to src when op has no srcFileInfo, as for a delete. Only the copy, upload
  // and download cases read src.
  static const fileDetail kNoEntry;
  const syncOpDetail& op = planned.op;
  const syncArgs& a = *c.args;
  const fileDetail& src = op.srcFileInfo ? *op.srcFileInfo : kNoEntry;
  switch (planned.action) {
    // A MOX-to-MOX copy passes both clients, one for each bucket.
    case SyncAction::Copy:
      return c.handler->Copy({.srcClient = c.srcClient,
                              .dstClient = c.dstClient,
                              .srcBucket = a.srcBucketName,
                              .srcKey = op.srcPath,
                              .dstBucket = a.dstBucketName,
                              .dstKey = op.dstPath,
                              .storageClass = c.storageClass,
                              .source = {src.size, src.mtime, src.gtime},
                              .restart = c.restart,
                              .console = c.console});
    case SyncAction::Upload:
      // The file read is src.realPath, found by the walk; op.srcPath is only the path shown.
      return c.handler->Upload({.client = c.dstClient,
                                .filePath = src.realPath,
                                .bucket = a.dstBucketName,
                                .key = op.dstPath,
                                .storageClass = c.storageClass,
                                .source = {src.size, src.mtime, src.gtime},
                                .restart = c.restart,
                                .console = c.console,
                                .shownPath = op.srcPath});
    case SyncAction::Download: return DownloadBelowFolder(c, op, src);
    case SyncAction::DeleteObject: return utilDeleteObject(*c.dstClient, a.dstBucketName, op.dstPath, c.console);
    case SyncAction::DeleteLocal: return DeleteLocalBelowFolder(c, op);
    // Falls out of the switch to the error below, as does any value not listed.
    case SyncAction::DestinationIsFolder: break;
  }
  return Error::Message(fmt::sprintf("Sync destination is a folder instead of a file: %s", op.dstPath));
}

// n of 0 becomes 1, and the queue is built with n_ and n_ / 2 (e.g. 5 and 2). Each task copies the
// shared pointers, so the queue, the counter, the tally and run stay alive with the tasks
// themselves.
OperationPool::OperationPool(size_t n, Run run)
    : n_(std::max<size_t>(n, 1)),
      run_(std::make_shared<const Run>(std::move(run))),
      work_(std::make_shared<util::Channel<PlannedOperation>>(n_, n_ / 2)),
      idle_(std::make_shared<std::atomic<size_t>>(0)),
      tally_(std::make_shared<SyncTally>()) {}

void OperationPool::Submit(PlannedOperation op) {
  // A new task only when the idle ones are spoken for by what waits already.
  if (workers_.size() < n_ && idle_->load() <= work_->size()) {
    workers_.emplace_back(util::Guarded([work = work_, idle = idle_, tally = tally_, run = run_] {
      for (;;) {
        // The count is raised before Receive waits and lowered once it returns, so Submit sees how
        // many tasks are free.
        idle->fetch_add(1);
        auto next = work->Receive();
        idle->fetch_sub(1);
        // An empty result ends the task; Finish closes the queue to cause it.
        if (!next) return;
        // A nullopt from run (not started) adds nothing; true and false are both tallied.
        if (auto succeeded = (*run)(*next)) tally->add(*succeeded);
      }
    }));
  }
  work_->Send(std::move(op));
}

executeResult OperationPool::Finish() {
  // Closing first lets every task's Receive come back empty once no work is left, so the joins
  // below can end.
  work_->Close();
  for (auto& w : workers_) {
    // joinable() keeps a second Finish, such as the destructor's after syncExecute's, from joining
    // a task twice.
    if (w.joinable()) w.join();
  }
  return tally_->totals();
}

namespace {

// Everything a run needs before its first operation.
struct StartedRun {
  std::shared_ptr<moxClientInterface> srcClient;
  std::unique_ptr<Comparator> comparator;
};

Result<std::unique_ptr<fileListIterator>> StartLister(SyncSide type, const std::string& path,
                                                      const std::string& bucket, const std::string& prefix,
                                                      std::shared_ptr<moxClientInterface> client,
                                                      std::shared_ptr<const moxFilter> filter, bool written) {
  if (type == SyncSide::Local) {
    auto abs = util::Abs(path);
    if (!abs) return std::unexpected(abs.error());
    // A folder the run writes to and deletes in is walked where it lies only.
    return NewLocalFileIterator(*abs, std::move(filter), true, written);
  }
  // Lists every page, recursively, under prefix, 1000 keys a page, with withPrefixObject off.
  ObjectListSettings settings{
      .allPages = true, .recursive = true, .listing = true, .withPrefixObject = false, .pageSize = 1000};
  return NewObjectListIterator(std::move(client), bucket, prefix, "", settings, std::move(filter));
}

// The source client, both listers, the strategies and the comparator, in
// that order; the first failure is the run's.
Outcome<StartedRun> StartRun(const FolderRef& config, std::shared_ptr<moxClientInterface> dstClient,
                             std::shared_ptr<const moxFilter> srcFilter, std::shared_ptr<const moxFilter> deleteFilter,
                             std::shared_ptr<const syncArgs> args, const std::string& syncType, bool del) {
  const syncArgs& a = *args;
  auto fail = [](Error err) { return std::unexpected(Failure{"", std::move(err)}); };
  StartedRun run;
  // For a local source, run.srcClient stays null and is passed so to the source lister and the
  // strategy.
  if (a.srcType == SyncSide::Mox) {
    auto client = initMoxClientForBucket(config, "", "", a.srcBucketName);
    if (!client) return fail(client.error());
    run.srcClient = *client;
  }
  auto srcLister = StartLister(a.srcType, a.srcPath, a.srcBucketName, a.srcObjectKey, run.srcClient, srcFilter, false);
  if (!srcLister) return fail(srcLister.error());
  // The destination lister gets no filter and written true. The delete filter goes to the
  // only-at-destination strategy instead.
  auto dstLister = StartLister(a.dstType, a.dstPath, a.dstBucketName, a.dstObjectKey, dstClient, nullptr, true);
  if (!dstLister) return fail(dstLister.error());
  auto atBoth = chooseAtBothStrategy(syncType, a, run.srcClient, dstClient);
  if (!atBoth) return std::unexpected(atBoth.error());
  // Entries only at the source always get alwaysSync. chooseOnlyAtDstStrategy may give none, and
  // then the Comparator reads no more of the destination once the source ends.
  run.comparator = NewComparator(*atBoth, std::make_shared<alwaysSync>(), chooseOnlyAtDstStrategy(del, deleteFilter, a),
                                 std::move(args), std::move(*srcLister), std::move(*dstLister));
  return run;
}

struct Driven {
  Error stopped;  // set when the run stops early
  int64_t failedEntries = 0;
};

// Takes the comparator's operations until it ends or fails, or the service is
// found gone: entries that failed alone are counted and reported here, the
// rest go to the pool (or, in a dry run, to the console only).
Driven DriveOperations(Comparator& comparator, const syncArgs& a, bool dryrun, const console::Console& console,
                       OperationPool& pool, const transfer::OutageWatch& outage) {
  Driven d;
  for (;;) {
    // Checked before each pull, so nothing more is planned once the service is found gone.
    // d.stopped stays empty; the stop line printed later gives the reason.
    if (outage.GaveUp()) return d;
    auto next = comparator.next();
    if (!next) {
      // A time-out of next() or a failure to list stops the run with that error.
      d.stopped = next.error();
      return d;
    }
    if (next->err) {
      if (!isEntryOnlyError(next->err)) {
        d.stopped = next->err;
        return d;
      }
      // A dry run reports the entry but does not count it as failed.
      if (!dryrun) ++d.failedEntries;
      reportFailedEntry(console, next->err);
      continue;
    }
    if (next->ended) return d;
    auto planned = planOperation(std::move(*next), a);
    if (!planned) continue;
    // A dry run only prints each line; nothing is submitted, so the pool starts no tasks.
    if (dryrun) {
      console.printIfNotQuiet("%s\n", planned->line);
      continue;
    }
    // Submit may wait for room in the queue, and meanwhile no operation is taken from the
    // comparator.
    pool.Submit(std::move(*planned));
  }
}

}  // namespace

Outcome<syncExecuteResult> syncExecute(const FolderRef& config, std::shared_ptr<moxClientInterface> dstClient,
                                       std::shared_ptr<transfer::handlerInterface> handler,
                                       std::shared_ptr<const moxFilter> srcFilter,
                                       std::shared_ptr<const moxFilter> deleteFilter,
                                       std::shared_ptr<const syncArgs> args, const std::string& storageClass,
                                       const std::string& tmpFolder, const std::string& syncType, bool del,
                                       bool dryrun, bool restart, const console::Console& console) {
  auto run = StartRun(config, dstClient, std::move(srcFilter), std::move(deleteFilter), args, syncType, del);
  if (!run) return std::unexpected(std::move(run.error()));

  SyncContext ctx{std::move(handler), run->srcClient, std::move(dstClient), args, storageClass, tmpFolder, restart,
                  console};
  // Read by DriveOperations and by every task, each of which notes the error of its
  // runSyncOperation call.
  auto outage = std::make_shared<transfer::OutageWatch>();
  OperationPool pool(static_cast<size_t>(std::max<int64_t>(args->syncProcessingNum, 1)),
                     [ctx = std::move(ctx), console, outage](const PlannedOperation& p) -> std::optional<bool> {
                       // Operations still waiting when the service was found gone are not started.
                       if (outage->GaveUp()) return std::nullopt;
                       Error err = runSyncOperation(ctx, p);
                       outage->Note(err);
                       // Failures are reported with the plan's line, which names the action and
                       // both paths.
                       if (err) reportFailedOperation(console, p.line, err);
                       return !err;
                     });
  Driven driven = DriveOperations(*run->comparator, *args, dryrun, console, pool, *outage);

  // The comparing thread and the listers stop before the totals are taken.
  run->comparator.reset();
  syncExecuteResult result{pool.Finish(), std::nullopt};
  // After every failure line; always, as the reason of the exit status.
  if (outage->GaveUp()) console::WriteConsole(transfer::OutageWatch::StopLine());
  // Entries that failed at listing or comparing never reached the pool, so they are added to its
  // failed count here.
  result.totals.failed += driven.failedEntries;
  // Only an early stop sets interrupted; giving up after an outage leaves it unset.
  if (driven.stopped) result.interrupted = Failure{"", std::move(driven.stopped)};
  return result;
}

}  // namespace rz::sync
