/*
 * Validates a sync's arguments and then runs the sync. Listers for both sides feed a comparator,
 * and each operation it plans is labelled, then either printed in dry-run mode or handed to a
 * bounded pool of worker threads. syncPreProcess returns the normalised syncArgs with a success
 * code, or null args with the refusal code and its error. syncExecute builds the clients, listers
 * and strategies and drains the comparator until it ends or fails. It then closes the pool and
 * returns the counted totals together with any error that stopped the loop.
 */
#include "sync/sync_driver.h"

#include <algorithm>
#include <functional>
#include <thread>
#include <utility>

#include "conf/config.h"
#include "listing/local_path.h"
#include "service/mox_path.h"
#include "listing/object_list_iterator.h"
#include "console/output.h"
#include "sync/comparator.h"
#include "listing/local_file_iterator.h"
#include "util/channel.h"
#include "util/fs.h"
#include "util/prompt.h"

namespace rz::sync {

using namespace rz::console;
using namespace rz::service;
using namespace rz::listing;
using namespace rz::transfer;

namespace {

// Uses the configured provider chain when there is one and the defaults otherwise, so the numbers
// below always have a provider to ask.
std::shared_ptr<const conf::ServerConfigProviderInterface> ServerSettings() {
  if (auto chain = conf::ServerConfigProvider()) return chain;
  return std::make_shared<conf::DefaultServerConfigProvider>();
}

// A refusal carries no args; an empty message leaves the Error default-constructed.
syncPreProcessResult Refused(std::string_view code, std::string message = "") {
  return {nullptr, std::string(code), message.empty() ? Error() : Error::Message(std::move(message))};
}

bool AnyGiven(const std::vector<std::string>& a, const std::vector<std::string>& b,
              const std::vector<std::string>& c, const std::vector<std::string>& d) {
  return !a.empty() || !b.empty() || !c.empty() || !d.empty();
}

// One planned operation as the tasks carry it out.
struct Operation {
  syncOpDetail op;
  // Selects the action in the pool's run function: Copy, Upload, Download, Remove, Delete, or any
  // other label for a folder that stands where a file would be written.
  std::string label;
  // The text printed in dry-run mode and after a failed run.
  std::string line;
};

// At most N operations at once: a task is started only when every running
// one is busy, and the driver waits for a free task once N run. A counting
// task totals the results.
class OperationPool {
 public:
  using Run = std::function<bool(const Operation&)>;

  // n is raised to at least 1. Workers and the counter capture shared pointers to the channels,
  // the run function and the totals, never a pointer to the pool itself.
  OperationPool(size_t n, Run run)
      : n_(std::max<size_t>(n, 1)),
        run_(std::make_shared<Run>(std::move(run))),
        work_(std::make_shared<util::Channel<Operation>>(0)),
        results_(std::make_shared<util::Channel<int>>(n_)),
        totals_(std::make_shared<executeResult>()) {
    // The counter thread is the only writer of totals_, and Finish reads totals_ only after
    // joining it.
    counter_ = std::thread([results = results_, totals = totals_] {
      while (auto r = results->Receive()) {
        // Workers send 1 for a success and -1 for a failure.
        if (*r > 0) {
          ++totals->successed;
        } else {
          ++totals->failed;
        }
      }
    });
  }
  // Finishing here joins every thread, which std::thread requires before its destructor runs.
  ~OperationPool() { (void)Finish(); }
  OperationPool(const OperationPool&) = delete;
  OperationPool& operator=(const OperationPool&) = delete;

  void Submit(const Operation& op) {
    // A worker that is already waiting takes the operation at once. Otherwise a new worker is
    // started while fewer than n_ exist, and the blocking Send waits for whichever worker becomes
    // free.
    if (work_->TrySend(op)) return;
    if (workers_.size() < n_) {
      workers_.emplace_back([work = work_, results = results_, run = run_] {
        while (auto next = work->Receive()) results->Send((*run)(*next) ? 1 : -1);
      });
    }
    work_->Send(op);
  }

  // Waits for every started operation, then for the count.
  executeResult Finish() {
    // Closing work ends each worker's Receive loop once the channel is drained. results is closed
    // only after every worker has been joined, so no worker sends to a closed channel.
    work_->Close();
    for (auto& w : workers_) {
      if (w.joinable()) w.join();
    }
    results_->Close();
    if (counter_.joinable()) counter_.join();
    return *totals_;
  }

 private:
  const size_t n_;
  std::shared_ptr<Run> run_;
  std::shared_ptr<util::Channel<Operation>> work_;
  std::shared_ptr<util::Channel<int>> results_;
  std::shared_ptr<executeResult> totals_;
  std::vector<std::thread> workers_;
  std::thread counter_;
};

// type selects a local walk or an object listing, and written marks the side the run writes to.
Result<std::unique_ptr<fileListIterator>> StartLister(const std::string& type, const std::string& path,
                                                      const std::string& bucket, const std::string& prefix,
                                                      std::shared_ptr<moxClientInterface> client,
                                                      std::shared_ptr<const moxFilter> filter, bool written) {
  if (type == kSyncLocal) {
    // The local walk starts from the absolute form of the folder.
    auto abs = util::Abs(path);
    if (!abs) return std::unexpected(abs.error());
    // A folder the run writes to and deletes in is walked where it lies only.
    return NewLocalFileIterator(*abs, std::move(filter), true, written);
  }
  // Lists every page, recursively, 1000 keys per page, below the prefix as given.
  ObjectListSettings settings{
      .allPages = true, .recursive = true, .listing = true, .withPrefixObject = false, .pageSize = 1000};
  return NewObjectListIterator(std::move(client), bucket, prefix, "", settings, std::move(filter));
}

}  // namespace

// Checks in this order: the filter pairs, the source, the destination, direction and overlap,
// concurrency, the thread number, then the delete question. The first failure returns a refusal
// with null args.
syncPreProcessResult syncPreProcess(const std::string& srcPath, const std::string& dstPath,
                                    const std::vector<std::string>& exclude, const std::vector<std::string>& include,
                                    const std::vector<std::string>& excludeTime,
                                    const std::vector<std::string>& includeTime, int64_t concurrency, bool del,
                                    bool yes) {
  if (!exclude.empty() && !include.empty()) {
    return Refused(moxcliSyncEcludeIncludeTog, "exclude and includetime cannot be used together");
  }
  if (!excludeTime.empty() && !includeTime.empty()) {
    return Refused(moxcliSyncExcludeIncludeTimeTog, "exclude time and includetime cannot be used together");
  }
  auto args = std::make_shared<syncArgs>();

  if (isMoxPath(srcPath)) {
    args->srcType = kSyncMox;
    args->srcPath = trimTrailingSlash(srcPath) + "/";
    auto [bucket, key] = splitMoxBucketKey(args->srcPath);
    if (bucket.empty()) return Refused(moxcliSrcBucketIsEmpty, "Please check source bucket name");
    args->srcBucketName = bucket;
    args->srcObjectKey = key;
  } else {
    args->srcType = kSyncLocal;
    // The folder gets the system separator after trailing slashes are trimmed, while the existence
    // checks use the path as typed.
    args->srcPath = trimTrailingSlash(srcPath) + util::OsPathSeparator();
    if (!util::DoesPathExist(srcPath)) {
      return Refused(ClientPathNotExist, fmt::sprintf("file path %s doesn't exist", srcPath));
    }
    if (!util::DoesDirExist(srcPath)) return Refused(moxcliSyncUploadSrcMustDir, "SRC must be a local folder.");
  }

  if (isMoxPath(dstPath)) {
    args->dstType = kSyncMox;
    args->dstPath = trimTrailingSlash(dstPath) + "/";
    auto [bucket, key] = splitMoxBucketKey(args->dstPath);
    if (bucket.empty()) return Refused(moxcliDstBucketIsEmpty, "Please check destination bucket name");
    args->dstBucketName = bucket;
    args->dstObjectKey = key;
  } else {
    args->dstType = kSyncLocal;
    args->dstPath = trimTrailingSlash(dstPath) + util::OsPathSeparator();
    // A missing destination is accepted; only an existing path that is not a folder is refused.
    if (util::DoesPathExist(dstPath) && !util::DoesDirExist(dstPath)) {
      return Refused(moxcliSyncDownDstMustDir, "DST must be a local folder.");
    }
  }

  // The two side labels are joined, source first, into the direction text that is compared with
  // "locallocal" and "moxmox" here and with "localmox" and "moxlocal" later.
  args->syncType = args->srcType + args->dstType;
  if (args->syncType == "locallocal") return Refused(moxcliSyncLocalToLocal, "can't sync local -> local");
  // Each side's listing would hold what the run writes or deletes in the other.
  if (args->syncType == "moxmox" && isOverlappingPrefix(args->srcBucketName, args->srcObjectKey,
                                                         args->dstBucketName, args->dstObjectKey)) {
    return {nullptr, std::string(moxcliSrcDstOverlap), overlapError(args->srcPath, args->dstPath)};
  }

  auto settings = ServerSettings();
  // Zero takes the configured sync processing number: 0 with a configured 8 stores 8.
  if (concurrency < 0) return Refused(moxcliSyncProcessNumLessZero, "concurrency for sync mustgreater than zero");
  if (concurrency == 0) {
    auto configured = settings->GetSyncProcessingNum();
    if (!configured.found) {
      return Refused(moxcliGetUploadProcessingNumFailed, "There is no info about sync processing num found!");
    }
    concurrency = configured.value;
  }
  args->syncProcessingNum = concurrency;
  auto threads = settings->GetMultiUploadThreadNum();
  if (!threads.found) {
    return Refused(moxcliGetUplaodThreadNumFailed, "There is no info about multi upload thread Num found!");
  }
  args->multiUploadThreadNum = threads.value;

  // Asked only when deleting without --yes. With filters the question becomes a warning that
  // filtered destination objects are removed even if they exist at the source.
  if (del && !yes) {
    if (AnyGiven(exclude, include, excludeTime, includeTime)) {
      if (!util::PromptConfirm("NOTICE: when filtering policy and delete are used together, RIRAZO will delete the "
                               "filtered objects on destination, but them may exist on source, Do you really want "
                               "to REMOVE the filtered objects?")) {
        return Refused(moxcliOperationCancel);
      }
    } else if (!util::PromptConfirm("Do you really want to REMOVE objects do not exist on %s but exist on %s?",
                                    srcPath, dstPath)) {
      return Refused(moxcliOperationCancel);
    }
  }
  return {std::move(args), std::string(moxcliSuccess), Error()};
}

// args come from syncPreProcess. The destination client is passed in, while a MOX source gets its
// own client for its bucket.
syncExecuteResult syncExecute(std::shared_ptr<moxClientInterface> dstClient,
                              std::shared_ptr<transfer::handlerInterface> handler, std::shared_ptr<const moxFilter> srcFilter,
                              std::shared_ptr<const moxFilter> deleteFilter, std::shared_ptr<const syncArgs> args,
                              const std::string& storageClass, const std::string& tmpFolder,
                              const std::string& syncType, bool del, bool dryrun, bool restart) {
  const syncArgs& a = *args;

  std::shared_ptr<moxClientInterface> srcClient;
  if (a.srcType == kSyncMox) {
    auto client = initMoxClientForBucket("", "", a.srcBucketName);
    if (!client) return {std::nullopt, "", client.error()};
    srcClient = *client;
  } else if (a.srcType != kSyncLocal) {
    return {std::nullopt, "", Error::Message("Unknown source type!")};
  }
  auto srcLister = StartLister(a.srcType, a.srcPath, a.srcBucketName, a.srcObjectKey, srcClient, srcFilter, false);
  if (!srcLister) return {std::nullopt, "", srcLister.error()};
  if (a.dstType != kSyncLocal && a.dstType != kSyncMox) {
    return {std::nullopt, "", Error::Message("Unknown destination type!")};
  }
  // The destination is listed without a filter so that every entry is paired; deletions are
  // filtered later by deleteDstSync.
  auto dstLister = StartLister(a.dstType, a.dstPath, a.dstBucketName, a.dstObjectKey, dstClient, nullptr, true);
  if (!dstLister) return {std::nullopt, "", dstLister.error()};

  std::shared_ptr<syncStrategyInfterface> atBoth;
  if (syncType.empty() || syncType == "time-size") {
    atBoth = std::make_shared<sizeAndLastModifiedSync>();
  } else if (syncType == "time-size-crc32") {
    atBoth = std::make_shared<sizeAndLastModifiedAndCrc32Sync>(a.srcType, a.dstType, a.srcBucketName,
                                                               a.dstBucketName, srcClient, dstClient);
  } else if (syncType == "only-crc32") {
    atBoth = std::make_shared<crc32Sync>(a.srcType, a.dstType, a.srcBucketName, a.dstBucketName, srcClient,
                                         dstClient);
  } else {
    return {std::nullopt, std::string(moxcliInvalidSyncType), Error::Message("Unknown sync type!")};
  }
  std::shared_ptr<syncStrategyInfterface> onlyAtDst;
  if (del) onlyAtDst = std::make_shared<deleteDstSync>(deleteFilter, a.dstType, a.dstBucketName);

  // Entries on both sides go to atBoth, entries only at the source to alwaysSync, and entries only
  // at the destination to onlyAtDst, which is null without --delete.
  auto comparator = NewComparator(atBoth, std::make_shared<alwaysSync>(), onlyAtDst, args, std::move(*srcLister),
                                  std::move(*dstLister));

  // What one task does with one operation; true for success.
  OperationPool pool(static_cast<size_t>(std::max<int64_t>(a.syncProcessingNum, 1)), [=](const Operation& o) {
    const syncOpDetail& op = o.op;
    // A delete has no source entry, so a default fileDetail keeps the reads below defined.
    const fileDetail src = op.srcFileInfo ? *op.srcFileInfo : fileDetail{};
    Error err;
    if (o.label == "Copy") {
      err = handler->utilCopyObject(srcClient, dstClient, a.srcBucketName, op.srcPath, a.dstBucketName, op.dstPath,
                                    storageClass, src.size, src.mtime, src.gtime, restart);
    } else if (o.label == "Upload") {
      err = handler->utilUploadFile(dstClient, op.srcPath, src.realPath, a.dstBucketName, op.dstPath, storageClass,
                                    src.size, src.mtime, src.gtime, restart);
    } else if (o.label == "Download") {
      // Only below the destination folder and never through a link there,
      // whatever the key says.
      auto local = joinKeyBelowFolder(a.dstPath, src.key);
      if (!local) {
        err = local.error();
      } else if (Error link = checkNoLinkBelow(a.dstPath, *local)) {
        err = link;
      } else {
        err = handler->utilDownloadObject(dstClient, a.srcBucketName, op.srcPath, *local, tmpFolder, true, src.size,
                                          src.mtime, src.gtime, restart);
      }
    } else if (o.label == "Remove") {
      err = handler->utilDeleteObject(*dstClient, a.dstBucketName, op.dstPath);
    } else if (o.label == "Delete") {
      // The walk passed links by; one put there since is not deleted either.
      auto walked = util::Abs(a.dstPath);
      // The folder is made absolute because the walk ran on its absolute form.
      err = walked ? checkNoLinkBelow(*walked, op.dstPath) : walked.error();
      if (!err) err = handler->utilDeleteLocalFile(op.dstPath);
    } else {
      // Reached for the "Error" label, which is set when a local destination path is an existing
      // folder.
      err = Error::Message(fmt::sprintf("Sync destination is a folder instead of a file: %s", op.dstPath));
    }
    if (err) {
      // Every failed operation is printed with its line and counted as a failure by the pool.
      printIfNotQuiet("Failed %s. Error: %s\n", o.line, err.text());
      return false;
    }
    return true;
  });

  Error stopped;
  int64_t failedEntries = 0;
  // Pulls operations until the comparator ends or fails. A failing next(), or an error that is not
  // tied to one entry, stops the run with that error.
  for (;;) {
    auto next = comparator->next();
    if (!next) {
      stopped = next.error();
      break;
    }
    syncOpDetail& op = *next;
    if (op.err) {
      if (!isEntryOnlyError(op.err)) {
        stopped = op.err;
        break;
      }
      // Entry errors count as failures only in a real run; dry-run still prints them.
      if (!dryrun) ++failedEntries;
      if (ErrIsNotExist(op.err)) {
        printIfNotQuiet("Failed: %s. It may have been deleted!\n", op.err.text());
      } else {
        printIfNotQuiet("Failed: %s\n", op.err.text());
      }
      continue;
    }
    if (op.ended) break;
    if (a.syncType == "moxlocal" && op.srcPath.ends_with('/')) continue;  // a folder marker object

    Operation o;
    // A copy is named by its direction: Upload, Download or Copy.
    if (op.syncFunc == operateCmdCopy) {
      if (a.syncType == "localmox") {
        o.label = "Upload";
        o.line = fmt::sprintf("%s: %s to mox:/%s/%s", o.label, op.srcPath, a.dstBucketName, op.dstPath);
      } else if (a.syncType == "moxlocal") {
        o.label = "Download";
        o.line = fmt::sprintf("%s: mox:/%s/%s to %s", o.label, a.srcBucketName, op.srcPath, op.dstPath);
      } else if (a.syncType == "moxmox") {
        o.label = "Copy";
        o.line = fmt::sprintf("%s: mox:/%s/%s to mox:/%s/%s", o.label, a.srcBucketName, op.srcPath,
                              a.dstBucketName, op.dstPath);
      } else {
        stopped = Error::Message("Unknown sync operation!");
        break;
      }
      // An existing folder at a local destination path turns the copy into an "Error" operation,
      // which fails when run, while its line keeps the copy text.
      if (a.dstType == kSyncLocal && util::DoesDirExist(op.dstPath)) o.label = "Error";
    } else if (op.syncFunc == operateCmdDelete) {
      if (a.dstType == kSyncMox) {
        o.label = "Remove";
        o.line = fmt::sprintf("%s: mox:/%s/%s", o.label, a.dstBucketName, op.dstPath);
      } else {
        o.label = "Delete";
        o.line = fmt::sprintf("%s: %s", o.label, op.dstPath);
      }
    } else {
      // An operation with no action is skipped.
      continue;
    }
    // Dry-run prints each planned line and submits nothing.
    if (dryrun) {
      printIfNotQuiet("%s\n", o.line);
      continue;
    }
    // op is moved into the operation and not used again in this iteration.
    o.op = std::move(op);
    pool.Submit(o);
  }

  // The comparing thread and the listers stop before the totals are taken.
  comparator.reset();
  executeResult totals = pool.Finish();
  // Entry failures counted in the loop are added to the pool's failures: 2 failed entries and 1
  // failed upload give 3.
  totals.failed += failedEntries;
  // The error stays empty when the comparator reported its end.
  return {totals, "", stopped};
}

}  // namespace rz::sync
