#include <optional>
#include <string>

#include "listing/object_list_iterator.h"
#include "transfer/handler.h"
#include "transfer/breakpoint_record.h"
#include "transfer/environment.h"
#include "transfer/part_pool.h"
#include "transfer/routine_support.h"
#include "util/channel.h"
#include "util/log.h"

namespace rz::transfer {

using namespace rz::console;
using namespace rz::service;
using namespace rz::listing;

namespace {

using transfer::MultiTaskContent;

constexpr int64_t kSingleCopyBelow = 104857600;
constexpr int64_t kCopyPartSize = 52428800;

using transfer::PartResult;

Error SourceChanged(const std::string& srcBucket, const std::string& srcKey, const std::string& dstBucket,
                    const std::string& dstKey) {
  return Error::Message(fmt::sprintf("the source mox:/%s/%s changed during its copy to mox:/%s/%s; copy it again",
                                     srcBucket, srcKey, dstBucket, dstKey));
}

}  // namespace

Error cliHandler::CopySuperFile(ClientPtr srcClient, ClientPtr dstClient, const std::string& srcBucket,
                                const std::string& srcKey, const std::string& dstBucket, const std::string& dstKey,
                                const std::string& storageClass, int64_t size, int64_t mtime, int64_t gtime,
                                bool restart, const std::string& label) {
  if (transfer::NowSeconds() - gtime > 60) {
    RZ_DEBUGF("need get object info again, mox:/%s/%s => mox:/%s/%s ", srcBucket, srcKey, dstBucket, dstKey);
    auto fresh = getObjectMeta(*srcClient, srcBucket, srcKey);
    if (!fresh) return fresh.error();
    size = fresh->size;
    mtime = fresh->mtime;
  }

  if (size < kSingleCopyBelow) {
    sdk::mox::CopyObjectArgs args;
    args.StorageClass = storageClass;
    auto copied = dstClient->CopyObject(dstBucket, dstKey, srcBucket, srcKey, &args);
    return copied ? Error{} : copied.error();
  }

  // The source's ETag now: every part copy asks for exactly this version, so a
  // source replaced during the copy stops it instead of mixing two versions.
  auto head = srcClient->GetObjectMeta(srcBucket, srcKey);
  if (!head) return head.error();
  if (head->ContentLength != size) return SourceChanged(srcBucket, srcKey, dstBucket, dstKey);
  const std::string sourceETag = head->ETag;

  auto md5 = GetObjectMd5(*srcClient, srcBucket, srcKey, {0, 1023, size - 1025, size - 1});
  if (!md5) return md5.error();

  auto record = std::make_shared<MultiTaskContent>();
  if (Error err = record->init(srcBucket, srcKey, dstBucket, dstKey, transfer::kTypeMox, transfer::kTypeMox, *md5,
                               size, mtime, restart, kCopyPartSize)) {
    return err;
  }
  transfer::RecordRegistration recordRegistration(
      record, fmt::sprintf("can't delete content %s, mox:/%s/%s => mox:/%s/%s ", record->contentId(), srcBucket,
                           srcKey, dstBucket, dstKey));

  if (Error err = transfer::EnsureUploadId(*record, *dstClient, dstBucket, dstKey, storageClass)) return err;
  const std::string uploadId = record->uploadId();
  const int64_t partsNum = record->partsNum();
  const int64_t partSize = record->partSize();

  auto bar = transfer::NewConsoleBar(partsNum + 1, label);
  if (!bar) return bar.error();
  transfer::BarRegistration barRegistration(*bar);
  (*bar)->Finish(record->GetFinshPartNum());

  auto threads = transfer::ThreadNumSetting();
  if (!threads || *threads < 1) return Error::Message("There is no info about multi upload thread Num found!");

  util::Channel<std::optional<PartResult>> results(static_cast<size_t>(std::max<int64_t>(partsNum, 1)));
  util::Channel<Error> errors(static_cast<size_t>(std::max<int64_t>(partsNum, 1)));
  auto work = [&](int64_t& n) {
    const int64_t first = (n - 1) * partSize;
    const int64_t end = std::min(n * partSize, size);
    const std::string range = fmt::sprintf("bytes=%d-%d", first, end - 1);
    RZ_DEBUGF("mox:/%s/%s => mox:/%s/%s start copy partNumber %d partSize %d range is %s , size is %d\n", srcBucket,
              srcKey, dstBucket, dstKey, n, partSize, range, end - first);
    sdk::mox::UploadPartCopyArgs args;
    args.SourceRange = range;
    args.IfMatch = sourceETag;
    // A cut answer is tried again a few times before it ends the copy.
    for (int attempts = 0;; ++attempts) {
      auto copied =
          dstClient->UploadPartCopy(dstBucket, dstKey, srcBucket, srcKey, uploadId, static_cast<int>(n), &args);
      if (copied && !copied->ETag.empty()) {
        (void)record->finishPart(n, copied->ETag);
        RZ_DEBUGF("finish copy part %d from mox:/%s/%s => mox:/%s/%s, etag is %s", n, srcBucket, srcKey, dstBucket,
                  dstKey, copied->ETag);
        (*bar)->Finish(record->GetFinshPartNum());
        results.Send(PartResult{n, copied->ETag});
        return;
      }
      if (copied) {
        RZ_DEBUGF("failed copy part %d from mox:/%s/%s => mox:/%s/%s, because we get a empty etag", n, srcBucket,
                  srcKey, dstBucket, dstKey);
        results.Send(std::nullopt);
        errors.Send(Error::Message(fmt::sprintf("get a empy etag when copy part %d", n)));
        return;
      }
      RZ_DEBUGF("finish copy part %d from mox:/%s/%s => mox:/%s/%s, error is %s", n, srcBucket, srcKey, dstBucket,
                dstKey, copied.error().text());
      Error err = copied.error();
      if (err.IsService() && err.code() == "PreconditionFailed") {
        // The parts copied so far hold the old version: the next run starts afresh.
        (void)record->complete();
        err = SourceChanged(srcBucket, srcKey, dstBucket, dstKey);
      } else if (transfer::PartMayBeRetried(err) && attempts < transfer::kPartRetries) {
        RZ_DEBUGF("part %d of the copy of mox:/%s/%s to mox:/%s/%s is tried again: %s", n, srcBucket, srcKey,
                  dstBucket, dstKey, err.text());
        transfer::WaitBeforePartRetry(err, attempts);
        continue;
      } else if (transfer::PartMayBeRetried(err)) {
        err = Error::Message(fmt::sprintf("part %d of the copy of mox:/%s/%s to mox:/%s/%s failed after %d attempts: %s",
                                          n, srcBucket, srcKey, dstBucket, dstKey, attempts + 1, err.text()));
      }
      results.Send(std::nullopt);
      errors.Send(err);
      return;
    }
  };
  const int64_t missing = partsNum - record->GetFinshPartNum();
  transfer::PartPool<int64_t> pool(*threads, missing, work);

  for (int64_t n = 1; n <= partsNum; ++n) {
    if (auto done = record->partIsFinish(n)) {
      results.Send(PartResult{n, done->ETag});
      RZ_DEBUGF("skipping part %d, because it has been uploaded copy mox:/%s/%s => mox:/%s/%s", n, srcBucket, srcKey,
                dstBucket, dstKey);
      continue;
    }
    // An error already reported wins over a free token.
    auto ready = util::Select(errors, pool.tokens());
    if (ready.which == decltype(ready)::First) return *ready.first;
    pool.Submit(*ready.second, n);
  }

  return transfer::CompleteFromResults(results, errors, partsNum, *dstClient, dstBucket, dstKey, uploadId, **bar,
                                       *record, fmt::sprintf("mox:/%s/%s", srcBucket, srcKey));
}

}  // namespace rz::transfer
