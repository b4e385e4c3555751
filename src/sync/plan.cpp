/*
 * Validates and normalises a sync's arguments before any listing or transfer runs, and builds the
 * strategies that judge the listed entries. syncPreProcess runs four steps in a fixed order: the
 * filter lists, the two sides, the concurrency numbers from the settings, and the delete
 * confirmation. The first refusal stops the chain, and its Failure is returned without any
 * arguments. TakeSide reads each side into a bucket and a folder-like key for a MOX path, or into
 * a separator-ended folder for a local one. TakeSides then derives the direction from the pair.
 * chooseAtBothStrategy and chooseOnlyAtDstStrategy build strategies from the finished syncArgs.
 */
#include "sync/plan.h"

#include <fmt/printf.h>

#include <utility>
#include <vector>

#include "conf/config.h"
#include "service/mox_path.h"
#include "sync/sync_driver.h"
#include "util/fs.h"
#include "util/prompt.h"

namespace rz::sync {

using namespace rz::service;
using namespace rz::listing;

namespace {

using Strings = std::vector<std::string>;

// Wraps a code and an optional message as a failed Outcome. An empty message leaves the Error
// default-constructed rather than holding empty text.
std::unexpected<Failure> Refused(std::string_view code, std::string message = "") {
  return std::unexpected(
      Failure{std::string(code), message.empty() ? Error() : Error::Message(std::move(message))});
}

// True when any of the four filter lists has an entry; this picks which delete question
// ConfirmDelete asks.
bool AnyGiven(const Strings& a, const Strings& b, const Strings& c, const Strings& d) {
  return !a.empty() || !b.empty() || !c.empty() || !d.empty();
}

// Refuses exclude together with include, and excludeTime together with includeTime. One list of
// each pair, or none, passes, and a name filter may be mixed with a time filter.
Outcome<> CheckFilterLists(const Strings& exclude, const Strings& include, const Strings& excludeTime,
                           const Strings& includeTime) {
  if (!exclude.empty() && !include.empty()) {
    return Refused(moxcliSyncEcludeIncludeTog, "exclude and includetime cannot be used together");
  }
  if (!excludeTime.empty() && !includeTime.empty()) {
    return Refused(moxcliSyncExcludeIncludeTimeTog, "exclude time and includetime cannot be used together");
  }
  return {};
}

// One side as TakeSide leaves it: type says which fields matter, and bucket and key stay empty for
// a local side.
struct SideTaken {
  SyncSide type = SyncSide::Local;
  std::string path, bucket, key;
};

// The local folder as typed, without its trailing separators: white space
// belongs to the name ("dst " is not "dst"). The root keeps its separator.
std::string LocalFolderOf(const std::string& typed) {
  const std::string& sep = util::OsPathSeparator();
  std::string_view folder = typed;
  // Strips the system separator and '/' in any mix and repeatedly: with "\\" as the separator,
  // "dst\\/\\" is stripped to "dst" and returned as "dst\\".
  for (;;) {
    if (folder.ends_with(sep)) {
      folder.remove_suffix(sep.size());
    } else if (folder.ends_with('/')) {  // also a separator where "\\" is the system's
      folder.remove_suffix(1);
    } else {
      break;
    }
  }
  // For "/" every character is stripped, so the empty folder plus the separator gives "/" again;
  // "a//" gives "a/".
  return std::string(folder) + sep;
}

// One side as typed. A local source must be an existing folder; a local
// destination may be missing but not a file. Each side names exactly what is
// listed, written and deleted: a MOX path that would be read as another name
// is refused, and a local path is checked as it is walked.
Outcome<SideTaken> TakeSide(const std::string& typed, bool isSource) {
  SideTaken side;
  if (isMoxPath(typed)) {
    side.type = SyncSide::Mox;
    // The path keeps the spelling as typed with one trailing '/', while bucket and key come from
    // the exact split below.
    side.path = trimTrailingSlash(typed) + "/";
    auto exact = splitMoxBucketKeyExactly(typed);
    // A typed path that the exact splitter cannot map onto one bucket and key is refused with the
    // failure that inexactMoxPathFailure builds.
    if (!exact) return std::unexpected(inexactMoxPathFailure(typed));
    auto [bucket, key] = *exact;
    // A prefix is a folder: "mox:/b/dir" lists what "mox:/b/dir/" lists.
    if (!key.empty() && !key.ends_with('/')) key += '/';
    // Each side has its own code and message, so the user sees which argument lacks a bucket.
    if (bucket.empty()) {
      if (isSource) return Refused(moxcliSrcBucketIsEmpty, "Please check source bucket name");
      return Refused(moxcliDstBucketIsEmpty, "Please check destination bucket name");
    }
    side.bucket = bucket;
    side.key = key;
    return side;
  }
  // The empty path would become the root folder.
  if (typed.empty()) {
    if (isSource) return Refused(ClientPathNotExist, fmt::sprintf("file path %s doesn't exist", typed));
    return Refused(moxcliSyncDownDstMustDir, "DST must be a local folder.");
  }
  // Computed before the existence checks, but returned only when they pass.
  side.path = LocalFolderOf(typed);
  if (isSource) {
    // The checks use the path as typed, not the normalised folder, so any trailing separator the
    // user typed reaches the file system unchanged.
    if (!util::DoesPathExist(typed)) {
      return Refused(ClientPathNotExist, fmt::sprintf("file path %s doesn't exist", typed));
    }
    if (!util::DoesDirExist(typed)) return Refused(moxcliSyncUploadSrcMustDir, "SRC must be a local folder.");
  } else if (util::DoesPathExist(typed) && !util::DoesDirExist(typed)) {
    return Refused(moxcliSyncDownDstMustDir, "DST must be a local folder.");
  }
  return side;
}

// Fills args from the source first and then the destination, so a bad source is reported even when
// the destination is bad too. On failure args may be half-filled; syncPreProcess then drops them.
Outcome<> TakeSides(const std::string& srcPath, const std::string& dstPath, syncArgs& args) {
  auto src = TakeSide(srcPath, true);
  if (!src) return std::unexpected(src.error());
  args.srcType = src->type;
  args.srcPath = std::move(src->path);
  args.srcBucketName = std::move(src->bucket);
  args.srcObjectKey = std::move(src->key);
  auto dst = TakeSide(dstPath, false);
  if (!dst) return std::unexpected(dst.error());
  args.dstType = dst->type;
  args.dstPath = std::move(dst->path);
  args.dstBucketName = std::move(dst->bucket);
  args.dstObjectKey = std::move(dst->key);

  // Local with local has no direction and is refused; every other pair maps to one SyncDirection.
  auto direction = directionOf(args.srcType, args.dstType);
  if (!direction) return Refused(moxcliSyncLocalToLocal, "can't sync local -> local");
  args.syncType = *direction;
  // Each side's listing would hold what the run writes or deletes in the other.
  if (args.syncType == SyncDirection::MoxMox &&
      isOverlappingPrefix(args.srcBucketName, args.srcObjectKey, args.dstBucketName, args.dstObjectKey)) {
    // Built directly instead of through Refused, because overlapError supplies the Error, which
    // names both paths.
    return std::unexpected(Failure{std::string(moxcliSrcDstOverlap), overlapError(args.srcPath, args.dstPath)});
  }
  return {};
}

// A negative concurrency is refused, zero takes the configured sync processing number, and a
// positive value is kept as given; for example, 0 with a configured 8 stores 8.
Outcome<> TakeNumbers(const conf::ServerConfigProviderInterface& config, int64_t concurrency, syncArgs& args) {
  const auto* settings = &config;
  if (concurrency < 0) return Refused(moxcliSyncProcessNumLessZero, "concurrency for sync mustgreater than zero");
  if (concurrency == 0) {
    auto configured = settings->GetSyncProcessingNum();
    if (!configured.found) {
      return Refused(moxcliGetUploadProcessingNumFailed, "There is no info about sync processing num found!");
    }
    concurrency = configured.value;
  }
  args.syncProcessingNum = concurrency;
  auto threads = settings->GetMultiUploadThreadNum();
  // The multi-upload thread number must be found in the settings, or the sync is refused.
  if (!threads.found) {
    return Refused(moxcliGetUplaodThreadNumFailed, "There is no info about multi upload thread Num found!");
  }
  args.multiUploadThreadNum = threads.value;
  return {};
}

// sync's --yes has no short letter.
constexpr std::string_view kSyncYes = "--yes answers it without asking";

// Asked in dry-run mode too. With filters the notice replaces the question.
Outcome<> ConfirmDelete(const std::string& srcPath, const std::string& dstPath, bool filtered) {
  // With any filter the question warns that filtered destination objects are removed even if they
  // exist at the source; otherwise it names both paths as typed.
  if (filtered) {
    if (!util::PromptConfirmWithHint(kSyncYes, "NOTICE: when filtering policy and delete are used together, RIRAZO will delete the "
                             "filtered objects on destination, but them may exist on source, Do you really want "
                             "to REMOVE the filtered objects?")) {
      // A "no" answer becomes moxcliOperationCancel with no message.
      return Refused(moxcliOperationCancel);
    }
  } else if (!util::PromptConfirmWithHint(kSyncYes,
                                          "Do you really want to REMOVE objects do not exist on %s but exist on %s?",
                                          srcPath, dstPath)) {
    return Refused(moxcliOperationCancel);
  }
  return {};
}

}  // namespace

// Each step runs only while the earlier ones passed, so one Outcome carries the first failure. The
// question is reached only after every other check, and only when deleting without --yes.
Outcome<std::shared_ptr<syncArgs>> syncPreProcess(const conf::ServerConfigProviderInterface& settings,
                                                  const std::string& srcPath, const std::string& dstPath,
                                                  const Strings& exclude, const Strings& include,
                                                  const Strings& excludeTime, const Strings& includeTime,
                                                  int64_t concurrency, bool del, bool yes) {
  auto args = std::make_shared<syncArgs>();
  Outcome<> step = CheckFilterLists(exclude, include, excludeTime, includeTime);
  if (step) step = TakeSides(srcPath, dstPath, *args);
  if (step) step = TakeNumbers(settings, concurrency, *args);
  if (step && del && !yes) {
    step = ConfirmDelete(srcPath, dstPath, AnyGiven(exclude, include, excludeTime, includeTime));
  }
  // On failure the shared args, possibly half-filled, are dropped.
  if (!step) return std::unexpected(std::move(step.error()));
  return args;
}

Outcome<std::shared_ptr<syncStrategyInfterface>> chooseAtBothStrategy(const std::string& syncType,
                                                                      const syncArgs& a,
                                                                      std::shared_ptr<moxClientInterface> srcClient,
                                                                      std::shared_ptr<moxClientInterface> dstClient) {
  // Only the CRC strategies receive the clients and bucket names; the time-size one reads nothing
  // but the listed entries.
  if (syncType.empty() || syncType == "time-size") return std::make_shared<sizeAndLastModifiedSync>();
  if (syncType == "time-size-crc32") {
    return std::make_shared<sizeAndLastModifiedAndCrc32Sync>(a.srcType, a.dstType, a.srcBucketName, a.dstBucketName,
                                                             std::move(srcClient), std::move(dstClient));
  }
  if (syncType == "only-crc32") {
    return std::make_shared<crc32Sync>(a.srcType, a.dstType, a.srcBucketName, a.dstBucketName, std::move(srcClient),
                                       std::move(dstClient));
  }
  return Refused(moxcliInvalidSyncType, "Unknown sync type!");
}

std::shared_ptr<syncStrategyInfterface> chooseOnlyAtDstStrategy(bool del, std::shared_ptr<const moxFilter> deleteFilter,
                                                                const syncArgs& args) {
  // The filter is passed on as given; a null filter makes deleteDstSync delete every entry found
  // only at the destination.
  if (!del) return nullptr;
  return std::make_shared<deleteDstSync>(std::move(deleteFilter), args.dstType, args.dstBucketName);
}

}  // namespace rz::sync
