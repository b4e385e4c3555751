#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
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

// Bytes read per part between passes of the digests: small enough that the
// pieces of a whole group are still in the cache when MD5 and CRC-32 run over them.
constexpr size_t kReadPiece = 128 << 10;

// Reads each part's exactly length bytes at its first byte into a buffer of its
// own, the parts piece by piece side by side, and digests each piece just read:
// MD5 for the request's Content-Md5, CRC-32 for the check of the whole file.
// The first part that failed decides the error: its read error, or "read size
// %d != upload size %d!" when the file ended early.
Error ReadAndDigestParts(const util::File& file, std::span<PartJob> jobs, PartBuffers& buffers) {
  struct Progress {
    int64_t got = 0;
    bool ended = false;  // read error or end of file
    Error err;
    uint32_t crc = 0;
  };
  std::vector<Progress> progress(jobs.size());
  for (PartJob& job : jobs) job.bytes = buffers.Take();
  digest::Md5SideBySide md5(jobs.size());
  std::vector<std::string_view> pieces(jobs.size());
  for (bool more = true; more;) {
    more = false;
    for (size_t i = 0; i < jobs.size(); ++i) {
      PartJob& job = jobs[i];
      Progress& p = progress[i];
      pieces[i] = {};
      if (p.ended || p.got == job.length) continue;
      char* at = job.bytes.data() + p.got;
      const auto want = static_cast<size_t>(std::min<int64_t>(job.length - p.got, kReadPiece));
      size_t got = 0;
      while (got < want) {
        auto n = platform::ReadAt(file.fd(), at + got, want - got, job.first + p.got + static_cast<int64_t>(got));
        if (!n) {
          p.err = Error::FromErrno("read", file.path(), n.error());
          break;
        }
        if (*n == 0) break;
        got += *n;
      }
      p.ended = got < want;
      pieces[i] = {at, got};
      p.got += static_cast<int64_t>(got);
      p.crc = digest::Crc32Bytes(at, got, p.crc);
      more = more || (!p.ended && p.got < job.length);
    }
    md5.Update(pieces);
  }
  for (size_t i = 0; i < jobs.size(); ++i) {
    PartJob& job = jobs[i];
    const Progress& p = progress[i];
    if (p.err) return p.err;
    if (p.got != job.length) return Error::Message(fmt::sprintf("read size %d != upload size %d!", p.got, job.length));
    job.bytes.resize(static_cast<size_t>(job.length));
    job.contentMd5 = digest::Base64Encode(md5.Finish(i));
    job.crc = p.crc;
  }
  return {};
}

// Sends one part read into its buffer; the buffer serves the next part as
// soon as this one is sent.
PartAttempt SendPart(const UploadRequest& r, const std::string& uploadId, PartJob& job) {
  const int64_t n = job.number;
  RZ_DEBUGF("%s => mox:/%s/%s start upload partNumber %d\n", r.filePath, r.bucket, r.key, n);
  PartAttempt out;
  out.crc = job.crc;
  sdk::mox::UploadPartArgs args;
  args.ContentMD5 = job.contentMd5;
  auto etag = r.client->UploadPartFromBytes(r.bucket, r.key, uploadId, static_cast<int>(n), job.bytes.view(), &args);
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

  // One buffer per worker and one for the part being read: T + 1 in all. The
  // parts are read and digested T at a time (at most sixteen, the lanes' width):
  // a group's MD5s then cost about one part's, where one part at a time made MD5
  // half of an upload's work. One buffer stays free, so taking a group's buffers
  // always ends.
  PartBuffers buffers(static_cast<size_t>(*threads) + 1, static_cast<size_t>(run.record().partSize()));
  PartRoutine routine;
  routine.group = std::clamp<int64_t>(*threads, 1, 16);
  routine.prepare = [&](std::span<PartJob> jobs) { return ReadAndDigestParts(*file, jobs, buffers); };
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
