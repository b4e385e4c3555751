#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "listing/local_path.h"
#include "transfer/breakpoint_record.h"
#include "transfer/environment.h"
#include "transfer/get_to_file.h"
#include "transfer/part_buffers.h"
#include "transfer/part_runner.h"
#include "transfer/routine_support.h"
#include "transfer/transfers.h"
#include "util/digest.h"
#include "util/file.h"
#include "util/log.h"
#include "util/md5.h"

namespace rz::transfer {

using namespace rz::listing;

namespace {

constexpr int64_t kFingerprintBytes = 65536;

// Exactly size bytes at offset, or the read error, or "read size %d != upload size %d!".
Error ReadPart(const util::File& file, int64_t offset, int64_t size, PartBuffers::Lease& into) {
  char* buf = into.data();
  int64_t got = 0;
  while (got < size) {
    auto n = platform::ReadAt(file.fd(), buf + got, static_cast<size_t>(size - got), offset + got);
    if (!n) return Error::FromErrno("read", file.path(), n.error());
    if (*n == 0) break;
    got += static_cast<int64_t>(*n);
  }
  if (got != size) return Error::Message(fmt::sprintf("read size %d != upload size %d!", got, size));
  into.resize(static_cast<size_t>(size));
  return {};
}

uint32_t Crc(std::string_view bytes) {
  return digest::Crc32(bytes);
}

// Sends one part read into its buffer; the buffer serves the next part as
// soon as this one is sent.
PartAttempt SendPart(const UploadRequest& r, const std::string& uploadId, PartJob& job) {
  const int64_t n = job.number;
  RZ_DEBUGF("%s => mox:/%s/%s start upload partNumber %d\n", r.filePath, r.bucket, r.key, n);
  PartAttempt out;
  out.crc = Crc(job.bytes.view());
  auto etag = r.client->UploadPartFromBytes(r.bucket, r.key, uploadId, static_cast<int>(n), job.bytes.view(), nullptr);
  job.bytes.Release();
  if (!etag) {
    RZ_DEBUGF("finish upload part %d from %s => mox:/%s/%s, error is %s", n, r.filePath, r.bucket, r.key,
              etag.error().text());
    out.error = etag.error();
  } else if (etag->empty()) {
    RZ_DEBUGF("failed upload part %d from %s => mox:/%s/%s, because we get a empty etag", n, r.filePath, r.bucket,
              r.key);
    out.error = Error::Message(fmt::sprintf("get a empty etag when upload part %d", n));
  } else {
    RZ_DEBUGF("finish upload part %d from %s => mox:/%s/%s, etag is %s", n, r.filePath, r.bucket, r.key, *etag);
    out.etag = *etag;
  }
  return out;
}

// The file must still be what the transfer started from (the parts were cut
// for size bytes: a file of another size changed too); then the CRC-32 of the
// whole file from its parts, reading again only the parts an earlier run sent.
Result<uint32_t> CheckedFileCrc(const UploadRequest& r, const util::File& file, const fileDetail& start, int64_t size,
                                int64_t partSize, const std::vector<PartDone>& parts, MultiTaskContent& record) {
  Error err = CheckUnchanged(r.filePath, r.bucket, r.key, start.size, start.mtime);
  if (!err && start.size != size) err = CheckUnchanged(r.filePath, r.bucket, r.key, size, start.mtime);
  if (err) {
    (void)record.complete();  // a rerun of a changed file starts afresh
    return std::unexpected(err);
  }
  return CrcOfParts(file.fd(), r.filePath, size, partSize, parts);
}

Error CheckStoredCrc(const UploadRequest& r, uint32_t fileCrc) {
  auto meta = r.client->GetObjectMeta(r.bucket, r.key);
  if (!meta) return meta.error();
  auto stored = ParseStoredCrc(meta->Crc32);
  if (!stored || *stored == fileCrc) return {};
  return Error::Message(fmt::sprintf(
      "the file %s changed during its upload to mox:/%s/%s: the object's crc32 is %u, the file's is %u; upload it "
      "again",
      r.filePath, r.bucket, r.key, *stored, fileCrc));
}

Error PutWholeFile(const UploadRequest& r, const fileDetail& start) {
  sdk::mox::PutObjectArgs args;
  args.StorageClass = r.storageClass;
  auto put = r.client->PutObjectFromFile(r.bucket, r.key, r.filePath, &args);
  if (!put) return put.error();
  return CheckUnchanged(r.filePath, r.bucket, r.key, start.size, start.mtime);
}

}  // namespace

Error UploadObject(const UploadRequest& r) {
  SourceState source = r.source;
  if (NowSeconds() - source.gtime > 60) {
    RZ_DEBUGF("need get object info again, %s => mox:/%s/%s ", r.filePath, r.bucket, r.key);
    auto fresh = getFileMate(r.filePath);
    if (!fresh) return fresh.error();
    source.size = fresh->size;
    source.mtime = fresh->mtime;
  }
  // What the transfer starts from; the file must still be so when it ends.
  auto start = getFileMate(r.filePath);
  if (!start) return start.error();
  if (HandedInFileGoesUpInOneRequest(source.size)) return PutWholeFile(r, *start);

  auto file = util::File::Open(r.filePath);
  if (!file) return file.error();
  auto md5 = util::GetFileMd5(&*file, -kFingerprintBytes, kFingerprintBytes, SEEK_END);
  if (!md5) return md5.error();
  auto partSizeSetting = PartSizeSetting();
  if (!partSizeSetting) return Error::Message("There is no info about multi upload part size found!");

  PartRun run;
  if (Error err = run.OpenRecord("", r.filePath, r.bucket, r.key, kTypeLocal, kTypeMox, *md5, source.size,
                                 source.mtime, r.restart, *partSizeSetting, [&](const MultiTaskContent& record) {
                                   return fmt::sprintf("can't delete content %s, %s => mox:/%s/%s ",
                                                       record.contentId(), r.filePath, r.bucket, r.key);
                                 })) {
    return err;
  }
  if (Error err = EnsureUploadId(run.record(), *r.client, r.bucket, r.key, r.storageClass)) return err;
  const std::string uploadId = run.record().uploadId();
  if (Error err = run.ShowBar(r.label, r.console)) return err;
  auto threads = ThreadNumSetting();
  if (!threads || *threads < 1) return Error::Message("There is no info about multi upload thread Num found!");

  // One buffer per worker and one for the part being read.
  PartBuffers buffers(static_cast<size_t>(*threads) + 1, static_cast<size_t>(run.record().partSize()));
  PartRoutine routine;
  routine.prepare = [&](PartJob& job) {
    job.bytes = buffers.Take();
    return ReadPart(*file, job.first, job.length, job.bytes);
  };
  routine.move = [&](PartJob& job, const std::atomic<bool>&) { return SendPart(r, uploadId, job); };
  routine.skipped = fmt::sprintf("uploaded %s => mox:/%s/%s", r.filePath, r.bucket, r.key);
  routine.what = fmt::sprintf("mox:/%s/%s", r.bucket, r.key);
  auto parts = run.Run(*threads, routine);
  if (!parts) return parts.error();

  uint32_t fileCrc = 0;
  CompletionChecks checks;
  checks.before = [&]() -> Error {
    auto crc = CheckedFileCrc(r, *file, *start, source.size, run.record().partSize(), *parts, run.record());
    if (!crc) return crc.error();
    fileCrc = *crc;
    return {};
  };
  checks.after = [&] { return CheckStoredCrc(r, fileCrc); };
  return run.CompleteUpload(*parts, *r.client, r.bucket, r.key, uploadId, r.filePath, checks);
}

}  // namespace rz::transfer
