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
#include "util/timeutil.h"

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
// soon as this one is sent, or once it will not be sent again.
PartAttempt SendPart(const UploadRequest& r, const std::string& uploadId, PartJob& job) {
  const int64_t n = job.number;
  RZ_DEBUGF("%s => mox:/%s/%s start upload partNumber %d\n", r.filePath, r.bucket, r.key, n);
  PartAttempt out;
  out.crc = job.crc;
  sdk::mox::UploadPartArgs args;
  args.ContentMD5 = job.contentMd5;
  auto etag = r.client->UploadPartFromBytes(r.bucket, r.key, uploadId, static_cast<int>(n), job.bytes.view(), &args);
  if (!etag) {
    RZ_DEBUGF("finish upload part %d from %s => mox:/%s/%s, error is %s", n, r.filePath, r.bucket, r.key,
              etag.error().text());
    out.error = etag.error();
    // The bytes arrived damaged: they are still here as digested, so another
    // attempt sends them whole.
    out.mayRetry = out.error.IsService() && out.error.code() == "BadDigest";
  } else if (etag->empty()) {
    RZ_DEBUGF("failed upload part %d from %s => mox:/%s/%s, because we get a empty etag", n, r.filePath, r.bucket,
              r.key);
    out.error = Error::Message(fmt::sprintf("get a empty etag when upload part %d", n));
  } else {
    RZ_DEBUGF("finish upload part %d from %s => mox:/%s/%s, etag is %s", n, r.filePath, r.bucket, r.key, *etag);
    out.etag = *etag;
  }
  if (!out.mayRetry) job.bytes.Release();
  return out;
}

// 32 lower-case hexadecimal digits: an ETag that is the MD5 of the bytes.
bool IsMd5Hex(const std::string& etag) {
  return etag.size() == 32 &&
         std::all_of(etag.begin(), etag.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

struct RangeDigests {
  uint32_t crc = 0;
  std::string md5;  // lower-case hexadecimal
};

// CRC-32 and MD5 of length bytes of the file at offset, in one read; ending
// early is an end-of-input error.
Result<RangeDigests> DigestsOfFileRange(const util::File& file, int64_t offset, int64_t length) {
  std::vector<char> buf(static_cast<size_t>(std::clamp<int64_t>(length, 1, 1048576)));
  RangeDigests out;
  digest::Md5 md5;
  while (length > 0) {
    const auto want = static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(buf.size())));
    auto n = platform::ReadAt(file.fd(), buf.data(), want, offset);
    if (!n) return std::unexpected(Error::FromErrno("read", file.path(), n.error()));
    if (*n == 0) return std::unexpected(Error::EndOfInput());
    out.crc = digest::Crc32Bytes(buf.data(), *n, out.crc);
    md5.Update(buf.data(), *n);
    offset += static_cast<int64_t>(*n);
    length -= static_cast<int64_t>(*n);
  }
  out.md5 = digest::HexEncode(md5.Finish());
  return out;
}

// Before the upload is completed: the file must still be what the transfer
// started from (the parts were cut for size bytes: a file of another size
// changed too), at the file system's full time resolution, and its bytes read
// again must be the bytes sent, which a change in place within the time's
// resolution leaves no other trace of. That second read of the whole file is
// the price of never completing a mix of two versions. The CRC-32 of the
// bytes sent, or the error; a changed file drops the record, so the next run
// starts afresh.
Result<uint32_t> CheckedFileCrc(const UploadRequest& r, const util::File& file, const FileStamp& start, int64_t size,
                                int64_t partSize, const std::vector<PartDone>& parts, MultiTaskContent& record) {
  auto changed = [&](const std::string& why) -> Result<uint32_t> {
    (void)record.complete();
    return std::unexpected(FileChangedDuringUpload(r.filePath, r.bucket, r.key, why));
  };
  auto now = StampOf(r.filePath);
  if (!now) return std::unexpected(now.error());
  if (*now != start || start.size != size) return changed("its size or modification time differs");
  // Parts an earlier run sent are known by their ETags alone, which are
  // their MD5s: the file's bytes there must still have them. (An ETag of
  // another form cannot tell; the object's CRC-32 after the completion does.)
  std::vector<PartDone> known = parts;
  for (PartDone& part : known) {
    if (part.crc) continue;
    const int64_t first = (part.number - 1) * partSize;
    auto digests = DigestsOfFileRange(file, first, std::min(part.number * partSize, size) - first);
    if (!digests && digests.error().IsEndOfInput()) return changed("its size or modification time differs");
    if (!digests) return std::unexpected(digests.error());
    if (IsMd5Hex(part.etag) && digests->md5 != part.etag) {
      return changed(fmt::sprintf("its bytes differ from what an earlier run sent as part number %d", part.number));
    }
    part.crc = digests->crc;
  }
  auto sent = CrcOfParts(file.fd(), r.filePath, size, partSize, known);
  if (!sent) return std::unexpected(sent.error());
  auto onDisk = CrcOfFileRange(file.fd(), r.filePath, 0, size);
  if (!onDisk && onDisk.error().IsEndOfInput()) return changed("its size or modification time differs");
  if (!onDisk) return std::unexpected(onDisk.error());
  if (*onDisk != *sent) return changed("its bytes differ from the bytes sent");
  return *sent;
}

// After the completion: the object must hold the bytes sent (else another
// writer replaced it, or the service joined other parts), and the file must
// not have changed since it was read again.
Error CheckCompleted(const UploadRequest& r, const FileStamp& start, uint32_t sentCrc) {
  auto meta = r.client->GetObjectMeta(r.bucket, r.key);
  if (!meta) return meta.error();
  if (auto stored = ParseStoredCrc(meta->Crc32); stored && *stored != sentCrc) {
    return Error::Message(fmt::sprintf(
        "the object at mox:/%s/%s is not what was sent from %s: its crc32 is %u, the bytes sent have %u; upload it "
        "again",
        r.bucket, r.key, r.filePath, *stored, sentCrc));
  } else if (!stored) {
    RZ_DEBUGF("%s => mox:/%s/%s: the object has no crc32, its bytes are not verified", r.filePath, r.bucket, r.key);
  }
  auto now = StampOf(r.filePath);
  if (!now) return now.error();
  if (*now != start) return FileChangedDuringUpload(r.filePath, r.bucket, r.key, "its size or modification time differs");
  return {};
}

constexpr int kWholeFileAttempts = 3;

// After one PUT: whether the file is still what was sent. Its stamp must be
// the one from before the PUT, and a single-request object's ETag is the MD5
// of its bytes, so the file read again must have that MD5 (without such an
// ETag the bytes are not compared, and nothing claims they were).
Result<bool> StillWhatWasSent(const std::string& filePath, const FileStamp& before, const std::string& etag) {
  auto after = StampOf(filePath);
  if (!after) return std::unexpected(after.error());
  if (*after != before) return false;
  if (!IsMd5Hex(etag)) {
    RZ_DEBUGF("%s: the answer's ETag %s is no MD5, the bytes sent are not compared with the file", filePath, etag);
    return true;
  }
  auto file = util::File::Open(filePath);
  if (!file) return std::unexpected(file.error());
  auto md5 = util::GetFileMd5(&*file, 0, before.size, SEEK_SET);
  if (!md5) return false;  // shorter now: changed
  return *md5 == etag;
}

// The object at bucket/key holds bytes an earlier state of the file had, sent
// by us (its ETag is ours). A run that compares times would take it for
// current when its date is not before the file's last change; removed, any
// later run sends the file again. What the key held before this run is gone
// already: our own PUT replaced it. True when it was removed.
Result<bool> RemoveOutdatedObject(service::moxClientInterface& client, const std::string& filePath,
                                  const std::string& bucket, const std::string& key, const std::string& etag) {
  auto meta = client.GetObjectMeta(bucket, key);
  if (!meta) return std::unexpected(meta.error());
  if (meta->ETag != etag) return false;  // another writer's object: not ours to remove
  auto stamp = StampOf(filePath);
  if (!stamp) return std::unexpected(stamp.error());
  auto dated = util::TranUTCTimeStringToTimeStamp(meta->LastModified, util::kLayoutHttpDate);
  if (!dated) return std::unexpected(dated.error());
  const bool takenForCurrent =
      *dated > stamp->seconds || (*dated == stamp->seconds && meta->ContentLength == stamp->size);
  if (!takenForCurrent) return false;
  if (Error err = client.DeleteObject(bucket, key)) return std::unexpected(err);
  return true;
}

}  // namespace

Error PutFileChecked(service::moxClientInterface& client, const std::string& filePath, const std::string& bucket,
                     const std::string& key, const std::string& storageClass) {
  sdk::mox::PutObjectArgs args;
  args.StorageClass = storageClass;
  std::string sentEtag;  // of the object our last accepted PUT left
  for (int attempt = 1;; ++attempt) {
    auto before = StampOf(filePath);
    if (!before) return before.error();
    auto put = client.PutObjectFromFile(bucket, key, filePath, &args);
    if (put) {
      sentEtag = *put;
      auto same = StillWhatWasSent(filePath, *before, *put);
      if (!same) return same.error();
      if (*same) return {};
    } else if (!(put.error().IsService() && put.error().code() == "BadDigest")) {
      return put.error();
    }  // BadDigest: the bytes sent were not those digested; the service kept what it had
    if (attempt == kWholeFileAttempts) break;
    RZ_DEBUGF("%s changed during its upload to mox:/%s/%s, sent again (attempt %d)", filePath, bucket, key,
              attempt + 1);
  }
  Error changed = FileChangedDuringUpload(filePath, bucket, key, fmt::sprintf("it changed in each of %d attempts",
                                                                             kWholeFileAttempts));
  if (sentEtag.empty()) return changed;
  auto removed = RemoveOutdatedObject(client, filePath, bucket, key, sentEtag);
  if (!removed) {
    return Error::Message(fmt::sprintf("%s\nthe object at mox:/%s/%s may hold an earlier version of the file: %s",
                                       changed.text(), bucket, key, removed.error().text()));
  }
  if (!*removed) return changed;
  return Error::Message(fmt::sprintf(
      "%s\nthe object at mox:/%s/%s held an earlier version of the file; it was removed, so the next run sends the "
      "file again",
      changed.text(), bucket, key));
}

Error UploadObject(const Environment& env, const UploadRequest& r) {
  SourceState source = r.source;
  if (env.NowSeconds() - source.gtime > 60) {
    RZ_DEBUGF("need get object info again, %s => mox:/%s/%s ", r.filePath, r.bucket, r.key);
    auto fresh = getFileMate(r.filePath);
    if (!fresh) return fresh.error();
    source.size = fresh->size;
    source.mtime = fresh->mtime;
  }
  if (HandedInFileGoesUpInOneRequest(source.size)) {
    return PutFileChecked(*r.client, r.filePath, r.bucket, r.key, r.storageClass);
  }
  // What the transfer starts from; the file must still be so when it ends.
  auto start = StampOf(r.filePath);
  if (!start) return start.error();

  auto file = util::File::Open(r.filePath);
  if (!file) return file.error();
  auto md5 = util::GetFileMd5(&*file, -kFingerprintBytes, kFingerprintBytes, SEEK_END);
  if (!md5) return md5.error();
  auto partSizeSetting = PartSizeSetting(env);
  if (!partSizeSetting) return Error::Message("There is no info about multi upload part size found!");

  PartRun run(env);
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
  auto threads = ThreadNumSetting(env);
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
  checks.after = [&] { return CheckCompleted(r, *start, fileCrc); };
  checks.alreadyComplete = [&]() -> Result<bool> {
    auto meta = r.client->GetObjectMeta(r.bucket, r.key);
    if (!meta) return std::unexpected(meta.error());
    auto stored = ParseStoredCrc(meta->Crc32);
    return stored && *stored == fileCrc && meta->ContentLength == source.size;
  };
  return run.CompleteUpload(*parts, *r.client, r.bucket, r.key, uploadId, r.filePath, checks);
}

}  // namespace rz::transfer
