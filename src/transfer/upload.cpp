#include <algorithm>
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

// Bytes read per part between passes of the digests: small enough that the
// pieces of all the parts read side by side are still in the cache when MD5 and
// CRC-32 run over them.
constexpr size_t kReadPiece = 128 << 10;

// Reads each part's exactly length bytes at its first byte into a buffer of its
// own, the parts begun piece by piece side by side, and digests each piece just
// read: MD5 for the request's Content-Md5, CRC-32 for the check of the whole
// file. A part is handed on as soon as it is whole. A part that fails ends the
// run: its read error, or "read size %d != upload size %d!" when the file ended
// early.
class FilePartReader final : public PartReader {
 public:
  FilePartReader(const util::File& file, PartBuffers& buffers, size_t width)
      : file_(file), buffers_(buffers), md5_(width), pieces_(width) {
    for (size_t s = width; s-- > 0;) freeStreams_.push_back(s);
  }

  bool Begin(PartJob& job, bool wait) override {
    if (freeStreams_.empty()) return false;
    if (wait) {
      job.bytes = buffers_.Take();
    } else {
      auto lease = buffers_.TryTake();
      if (!lease) return false;
      job.bytes = std::move(*lease);
    }
    lanes_.push_back(Lane{std::move(job), freeStreams_.back(), 0, 0, {}});
    freeStreams_.pop_back();
    return true;
  }

  Error Advance(std::vector<PartJob>& ready) override {
    for (std::string_view& piece : pieces_) piece = {};
    bool ended = false;  // a part is whole or failed
    for (Lane& lane : lanes_) {
      if (lane.err) continue;
      PartJob& job = lane.job;
      char* at = job.bytes.data() + lane.got;
      const auto want = static_cast<size_t>(std::min<int64_t>(job.length - lane.got, kReadPiece));
      size_t got = 0;
      while (got < want) {
        auto n = platform::ReadAt(file_.fd(), at + got, want - got, job.first + lane.got + static_cast<int64_t>(got));
        if (!n) {
          lane.err = Error::FromErrno("read", file_.path(), n.error());
          break;
        }
        if (*n == 0) break;
        got += *n;
      }
      lane.got += static_cast<int64_t>(got);
      if (!lane.err && got < want) {
        lane.err = Error::Message(fmt::sprintf("read size %d != upload size %d!", lane.got, job.length));
      }
      if (lane.err) {
        ended = true;
        continue;
      }
      pieces_[lane.stream] = {at, got};
      lane.crc = digest::Crc32Bytes(at, got, lane.crc);
      ended = ended || lane.got == job.length;
    }
    md5_.Update(pieces_);
    if (!ended) return {};
    for (size_t i = 0; i < lanes_.size();) {
      Lane& lane = lanes_[i];
      if (lane.err || lane.got != lane.job.length) {
        ++i;
        continue;
      }
      lane.job.bytes.resize(static_cast<size_t>(lane.job.length));
      lane.job.contentMd5 = digest::Base64Encode(md5_.Finish(lane.stream));
      lane.job.crc = lane.crc;
      ready.push_back(std::move(lane.job));
      freeStreams_.push_back(lane.stream);
      lanes_.erase(lanes_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    const Lane* failed = nullptr;
    for (const Lane& lane : lanes_) {
      if (lane.err && (failed == nullptr || lane.job.number < failed->job.number)) failed = &lane;
    }
    if (failed == nullptr) return {};
    // Parts before the failed one are read on, so the first part that fails
    // decides the error, as it would part by part.
    for (const Lane& lane : lanes_) {
      if (!lane.err && lane.job.number < failed->job.number) return {};
    }
    return failed->err;
  }

  size_t reading() const override { return lanes_.size(); }

 private:
  struct Lane {
    PartJob job;
    size_t stream;  // of md5_
    int64_t got;
    uint32_t crc;
    Error err;  // the part stops here
  };
  const util::File& file_;
  PartBuffers& buffers_;
  digest::Md5SideBySide md5_;
  std::vector<std::string_view> pieces_;
  std::vector<size_t> freeStreams_;
  std::vector<Lane> lanes_;  // the oldest first
};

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

  // One buffer per worker and one for the part being read: T + 1 in all. Up
  // to T parts (at most sixteen, the lanes' width) are read and digested side
  // by side, each sent as soon as it is whole. Side by side, their MD5s cost
  // about one part's, so the reader waits for half the buffers before it
  // begins again; the workers send the other half meanwhile.
  PartBuffers buffers(static_cast<size_t>(*threads) + 1, static_cast<size_t>(run.record().partSize()));
  const int64_t width = std::clamp<int64_t>(*threads, 1, 16);
  FilePartReader reader(*file, buffers, static_cast<size_t>(width));
  PartRoutine routine;
  routine.reader = &reader;
  routine.group = width;
  routine.burst = std::clamp<int64_t>((*threads + 1) / 2, 1, width);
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
