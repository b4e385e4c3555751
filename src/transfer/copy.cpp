/*
 * Copies an object from one mox bucket and key to another on the service side. A source small
 * enough goes over in one CopyObject request, and a larger one goes through a multipart upload
 * whose parts each copy a byte range. The multipart path keeps a breakpoint record through
 * PartRun, keyed on the source's size, mtime and the MD5 of its ends. Every part is tied to the
 * source ETag read just before, so a replaced source fails the copy instead of mixing versions,
 * and CompleteUpload then runs with CRC-32 checks against the source.
 */
#include <optional>
#include <string>

#include "listing/object_list_iterator.h"
#include "transfer/breakpoint_record.h"
#include "transfer/environment.h"
#include "transfer/get_to_file.h"
#include "transfer/part_runner.h"
#include "transfer/routine_support.h"
#include "transfer/transfers.h"
#include "util/log.h"

namespace rz::transfer {

using namespace rz::listing;

namespace {

// Part size in bytes that the breakpoint record is opened with; each part job's byte range follows
// from it.
constexpr int64_t kCopyPartSize = 52428800;

// Shared by the length check in CopyObject and by a PreconditionFailed part answer: both mean the
// source is no longer the version the copy began from.
Error SourceChanged(const CopyRequest& r) {
  return Error::Message(fmt::sprintf("the source mox:/%s/%s changed during its copy to mox:/%s/%s; copy it again",
                                     r.srcBucket, r.srcKey, r.dstBucket, r.dstKey));
}

// One part copied on the service, asking for exactly the source's version
// sourceETag, so a source replaced during the copy stops it instead of mixing
// two versions.
PartAttempt CopyPart(const CopyRequest& r, const std::string& uploadId, const std::string& sourceETag,
                     int64_t partSize, MultiTaskContent& record, const PartJob& job) {
  const int64_t n = job.number;
  // The Range end is inclusive: a job with first 0 and length 100 asks for bytes=0-99.
  const std::string range = fmt::sprintf("bytes=%d-%d", job.first, job.first + job.length - 1);
  RZ_DEBUGF("mox:/%s/%s => mox:/%s/%s start copy partNumber %d partSize %d range is %s , size is %d\n", r.srcBucket,
            r.srcKey, r.dstBucket, r.dstKey, n, partSize, range, job.length);
  sdk::mox::UploadPartCopyArgs args;
  args.SourceRange = range;
  args.IfMatch = sourceETag;
  auto copied = r.dstClient->UploadPartCopy(r.dstBucket, r.dstKey, r.srcBucket, r.srcKey, uploadId,
                                            static_cast<int>(n), &args);
  PartAttempt out;
  // A part's result is its ETag; an empty one is turned into an error, and this branch sets no
  // retry flag.
  if (copied && !copied->ETag.empty()) {
    RZ_DEBUGF("finish copy part %d from mox:/%s/%s => mox:/%s/%s, etag is %s", n, r.srcBucket, r.srcKey, r.dstBucket,
              r.dstKey, copied->ETag);
    out.etag = copied->ETag;
  } else if (copied) {
    RZ_DEBUGF("failed copy part %d from mox:/%s/%s => mox:/%s/%s, because we get a empty etag", n, r.srcBucket,
              r.srcKey, r.dstBucket, r.dstKey);
    out.error = Error::Message(fmt::sprintf("get a empy etag when copy part %d", n));
  } else {
    RZ_DEBUGF("finish copy part %d from mox:/%s/%s => mox:/%s/%s, error is %s", n, r.srcBucket, r.srcKey,
              r.dstBucket, r.dstKey, copied.error().text());
    out.error = copied.error();
    // A failing IfMatch means the source ETag moved on, so retrying the part cannot help; the
    // error becomes SourceChanged and no retry is weighed.
    if (out.error.IsService() && out.error.code() == "PreconditionFailed") {
      // The parts copied so far hold the old version: the next run starts afresh.
      (void)record.complete();
      out.error = SourceChanged(r);
    } else {
      out.mayRetry = PartMayBeRetried(out.error);
    }
  }
  return out;
}

// The copy holds the source's bytes when its CRC-32 is the source's. Without
// a CRC-32 on both sides there is nothing to compare (part ETags of copies
// are no digests of the bytes), and the copy is not claimed to be checked.
Error CheckCopiedCrc(const CopyRequest& r, const std::string& sourceCrcText) {
  // Reads the destination's metadata once the upload is complete; a failed lookup fails the check
  // instead of passing it.
  auto meta = r.dstClient->GetObjectMeta(r.dstBucket, r.dstKey);
  if (!meta) return meta.error();
  const auto sourceCrc = ParseStoredCrc(sourceCrcText);
  const auto copyCrc = ParseStoredCrc(meta->Crc32);
  if (!sourceCrc || !copyCrc) {
    RZ_DEBUGF("mox:/%s/%s => mox:/%s/%s: no crc32 on %s, the copy's bytes are not verified", r.srcBucket, r.srcKey,
              r.dstBucket, r.dstKey, sourceCrc ? "the copy" : "the source");
    return {};
  }
  if (*sourceCrc == *copyCrc) return {};
  return Error::Message(fmt::sprintf(
      "the object at mox:/%s/%s is not a copy of mox:/%s/%s: its crc32 is %u, the source's is %u; copy it again",
      r.dstBucket, r.dstKey, r.srcBucket, r.srcKey, *copyCrc, *sourceCrc));
}

}  // namespace

Error CopyObject(const Environment& env, const CopyRequest& r) {
  SourceState source = r.source;
  // A source state gathered more than 60 seconds ago is refreshed for size and mtime only; gtime
  // is not updated on this local copy.
  if (env.NowSeconds() - source.gtime > 60) {
    RZ_DEBUGF("need get object info again, mox:/%s/%s => mox:/%s/%s ", r.srcBucket, r.srcKey, r.dstBucket, r.dstKey);
    auto fresh = getObjectMeta(*r.srcClient, r.srcBucket, r.srcKey);
    if (!fresh) return fresh.error();
    source.size = fresh->size;
    source.mtime = fresh->mtime;
  }
  // Below the one-request limit, no breakpoint record is kept and no CRC check is made; only the
  // storage class is passed along.
  if (HandedInObjectIsCopiedInOneRequest(source.size)) {
    sdk::mox::CopyObjectArgs args;
    args.StorageClass = r.storageClass;
    auto copied = r.dstClient->CopyObject(r.dstBucket, r.dstKey, r.srcBucket, r.srcKey, &args);
    return copied ? Error{} : copied.error();
  }

  auto head = r.srcClient->GetObjectMeta(r.srcBucket, r.srcKey);
  if (!head) return head.error();
  // The size the record will be keyed on must match the source as it is now, else the source
  // changed after it was listed.
  if (head->ContentLength != source.size) return SourceChanged(r);
  const std::string sourceETag = head->ETag;
  // The MD5 of the object's two ends is the record's fingerprint, handed to OpenRecord together
  // with size and mtime.
  auto md5 = GetObjectMd5(*r.srcClient, r.srcBucket, r.srcKey, {0, 1023, source.size - 1025, source.size - 1});
  if (!md5) return md5.error();

  // A resumed copy goes on only from the version its parts came from: a
  // record of another version (or of none, written before records kept it)
  // starts afresh from the current one, which every part copy then names.
  std::optional<PartRun> run;
  // The first pass honours the request's restart flag; every later pass forces a restart, so a
  // record of another source version gives way to a fresh one.
  for (bool restart = r.restart;; restart = true) {
    run.emplace(env);
    if (Error err = run->OpenRecord(r.srcBucket, r.srcKey, r.dstBucket, r.dstKey, kTypeMox, kTypeMox, *md5,
                                    source.size, source.mtime, restart, kCopyPartSize,
                                    [&](const MultiTaskContent& record) {
                                      return fmt::sprintf("can't delete content %s, mox:/%s/%s => mox:/%s/%s ",
                                                          record.contentId(), r.srcBucket, r.srcKey, r.dstBucket,
                                                          r.dstKey);
                                    })) {
      return err;
    }
    // Stop on a fresh record, which takes the current ETag below, or on one whose parts came from
    // this same ETag.
    if (run->record().needRestart() || run->record().sourceETag() == sourceETag) break;
    RZ_DEBUGF("mox:/%s/%s => mox:/%s/%s, the record's parts come from source version %s, not %s: starting afresh",
              r.srcBucket, r.srcKey, r.dstBucket, r.dstKey, run->record().sourceETag(), sourceETag);
    run.reset();  // lets go of the transfer's lock before it is taken again
  }
  if (Error err = EnsureUploadId(run->record(), *r.dstClient, r.dstBucket, r.dstKey, r.storageClass)) return err;
  // Set after EnsureUploadId so that the record names the version every part copy asks for through
  // IfMatch.
  run->record().setSourceETag(sourceETag);
  const std::string uploadId = run->record().uploadId();
  if (Error err = run->ShowBar(r.label, r.console)) return err;
  auto threads = ThreadNumSetting(env);
  if (!threads || *threads < 1) return Error::Message("There is no info about multi upload thread Num found!");

  PartRoutine routine;
  routine.move = [&](PartJob& job, const std::atomic<bool>&) {
    return CopyPart(r, uploadId, sourceETag, run->record().partSize(), run->record(), job);
  };
  routine.skipped = fmt::sprintf("uploaded copy mox:/%s/%s => mox:/%s/%s", r.srcBucket, r.srcKey, r.dstBucket,
                                 r.dstKey);
  routine.what = fmt::sprintf("the copy of mox:/%s/%s to mox:/%s/%s", r.srcBucket, r.srcKey, r.dstBucket, r.dstKey);
  auto parts = run->Run(*threads, routine);
  if (!parts) return parts.error();
  CompletionChecks checks;
  // Both checks compare against the CRC-32 the source head reported before any part was copied.
  checks.after = [&] { return CheckCopiedCrc(r, head->Crc32); };
  // Counts the destination as already complete only when both CRC-32 values parse and agree and
  // its length equals the source size; a missing CRC on either side yields false.
  checks.alreadyComplete = [&]() -> Result<bool> {
    auto meta = r.dstClient->GetObjectMeta(r.dstBucket, r.dstKey);
    if (!meta) return std::unexpected(meta.error());
    auto copied = ParseStoredCrc(meta->Crc32);
    auto wanted = ParseStoredCrc(head->Crc32);
    return copied && wanted && *copied == *wanted && meta->ContentLength == source.size;
  };
  return run->CompleteUpload(*parts, *r.dstClient, r.dstBucket, r.dstKey, uploadId,
                             fmt::sprintf("mox:/%s/%s", r.srcBucket, r.srcKey), checks);
}

}  // namespace rz::transfer
