#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "transfer/handler.h"
#include "listing/local_path.h"
#include "transfer/breakpoint_record.h"
#include "transfer/environment.h"
#include "transfer/get_to_file.h"
#include "transfer/part_buffers.h"
#include "transfer/part_pool.h"
#include "transfer/routine_support.h"
#include "util/channel.h"
#include "util/file.h"
#include "util/log.h"
#include "util/md5.h"

namespace rz::transfer {

using namespace rz::console;
using namespace rz::service;
using namespace rz::listing;

namespace {

using transfer::MultiTaskContent;

constexpr int64_t kSinglePutBelow = 33554432;
constexpr int64_t kFingerprintBytes = 65536;

using transfer::PartResult;

struct UploadJob {
  int64_t number = 0;
  transfer::PartBuffers::Lease bytes;
};

// Exactly size bytes at offset, or the read error, or "read size %d != upload size %d!".
Error ReadPart(const util::File& file, int64_t offset, int64_t size, transfer::PartBuffers::Lease& into) {
  char* buf = into.data();
  int64_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(file.fd(), buf + got, static_cast<size_t>(size - got), static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno("read", file.path(), errno);
    }
    if (n == 0) break;
    got += n;
  }
  if (got != size) return Error::Message(fmt::sprintf("read size %d != upload size %d!", got, size));
  into.resize(static_cast<size_t>(size));
  return {};
}

}  // namespace

Error cliHandler::UploadSuperFile(ClientPtr client, const std::string& filePath, const std::string& bucket,
                                  const std::string& key, const std::string& storageClass, int64_t size,
                                  int64_t mtime, int64_t gtime, bool restart, const std::string& label) {
  if (transfer::NowSeconds() - gtime > 60) {
    RZ_DEBUGF("need get object info again, %s => mox:/%s/%s ", filePath, bucket, key);
    auto fresh = getFileMate(filePath);
    if (!fresh) return fresh.error();
    size = fresh->size;
    mtime = fresh->mtime;
  }

  // What the transfer starts from; the file must still be so when it ends.
  auto start = getFileMate(filePath);
  if (!start) return start.error();

  if (size < kSinglePutBelow) {
    sdk::mox::PutObjectArgs args;
    args.StorageClass = storageClass;
    auto put = client->PutObjectFromFile(bucket, key, filePath, &args);
    if (!put) return put.error();
    return transfer::CheckUnchanged(filePath, bucket, key, start->size, start->mtime);
  }

  auto file = util::File::Open(filePath, O_RDONLY);
  if (!file) return file.error();

  auto md5 = util::GetFileMd5(&*file, -kFingerprintBytes, kFingerprintBytes, SEEK_END);
  if (!md5) return md5.error();

  auto partSizeSetting = transfer::PartSizeSetting();
  if (!partSizeSetting) return Error::Message("There is no info about multi upload part size found!");

  auto record = std::make_shared<MultiTaskContent>();
  if (Error err = record->init("", filePath, bucket, key, transfer::kTypeLocal, transfer::kTypeMox, *md5, size, mtime,
                               restart, *partSizeSetting)) {
    return err;
  }
  transfer::RecordRegistration recordRegistration(
      record, fmt::sprintf("can't delete content %s, %s => mox:/%s/%s ", record->contentId(), filePath, bucket, key));

  if (Error err = transfer::EnsureUploadId(*record, *client, bucket, key, storageClass)) return err;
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
  // The CRC-32 of each part as read and sent, so the file's whole CRC-32 costs
  // no second read; empty for parts an earlier run sent.
  std::vector<std::optional<uint32_t>> partCrcs(static_cast<size_t>(partsNum));
  auto work = [&](UploadJob& job) {
    const int64_t n = job.number;
    RZ_DEBUGF("%s => mox:/%s/%s start upload partNumber %d\n", filePath, bucket, key, n);
    partCrcs[static_cast<size_t>(n - 1)] = static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(job.bytes.data()), static_cast<uInt>(job.bytes.size())));
    auto etag = client->UploadPartFromBytes(bucket, key, uploadId, static_cast<int>(n), job.bytes.view(),
                                            nullptr);
    job.bytes.Release();  // the buffer serves the next part as soon as this one is sent
    if (!etag) {
      RZ_DEBUGF("finish upload part %d from %s => mox:/%s/%s, error is %s", n, filePath, bucket, key,
                etag.error().text());
      results.Send(std::nullopt);
      errors.Send(etag.error());
      return;
    }
    if (etag->empty()) {
      RZ_DEBUGF("failed upload part %d from %s => mox:/%s/%s, because we get a empty etag", n, filePath, bucket, key);
      results.Send(std::nullopt);
      errors.Send(Error::Message(fmt::sprintf("get a empty etag when upload part %d", n)));
      return;
    }
    (void)record->finishPart(n, *etag);
    (*bar)->Finish(record->GetFinshPartNum());
    RZ_DEBUGF("finish upload part %d from %s => mox:/%s/%s, etag is %s", n, filePath, bucket, key, *etag);
    results.Send(PartResult{n, *etag});
  };
  const int64_t missing = partsNum - record->GetFinshPartNum();
  // One buffer per worker and one for the part being read; declared before the
  // pool so every job has given its buffer back before the buffers go.
  transfer::PartBuffers buffers(static_cast<size_t>(*threads) + 1, static_cast<size_t>(partSize));
  transfer::PartPool<UploadJob> pool(*threads, missing, work);

  for (int64_t n = 1; n <= partsNum; ++n) {
    if (auto done = record->partIsFinish(n)) {
      results.Send(PartResult{n, done->ETag});
      RZ_DEBUGF("skipping part %d, because it has been uploaded %s => mox:/%s/%s", n, filePath, bucket, key);
      continue;
    }
    const int64_t offset = (n - 1) * partSize;
    const int64_t length = n < partsNum ? partSize : size - offset;
    auto bytes = buffers.Take();
    if (Error err = ReadPart(*file, offset, length, bytes)) return err;
    // An error already reported wins over a free token.
    auto ready = util::Select(errors, pool.tokens());
    if (ready.which == decltype(ready)::First) return *ready.first;
    pool.Submit(*ready.second, UploadJob{n, std::move(bytes)});
  }

  // The file must still be what the transfer started from; a rerun of a
  // changed file starts afresh.
  uint32_t fileCrc = 0;
  transfer::CompletionChecks checks;
  checks.before = [&]() -> Error {
    // The parts were cut for size bytes: a file of another size changed too.
    Error err = transfer::CheckUnchanged(filePath, bucket, key, start->size, start->mtime);
    if (!err && start->size != size) err = transfer::CheckUnchanged(filePath, bucket, key, size, start->mtime);
    if (err) {
      (void)record->complete();
      return err;
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    for (int64_t n = 1; n <= partsNum; ++n) {
      const int64_t offset = (n - 1) * partSize;
      const int64_t length = std::min(n * partSize, size) - offset;
      auto& part = partCrcs[static_cast<size_t>(n - 1)];
      if (!part) {
        auto reread = transfer::CrcOfFileRange(file->fd(), filePath, offset, length);
        if (!reread) return reread.error();
        part = *reread;
      }
      crc = crc32_combine(crc, *part, static_cast<z_off_t>(length));
    }
    fileCrc = static_cast<uint32_t>(crc);
    return {};
  };
  checks.after = [&]() -> Error {
    auto meta = client->GetObjectMeta(bucket, key);
    if (!meta) return meta.error();
    auto stored = transfer::ParseStoredCrc(meta->Crc32);
    if (!stored || *stored == fileCrc) return {};
    return Error::Message(fmt::sprintf(
        "the file %s changed during its upload to mox:/%s/%s: the object's crc32 is %u, the file's is %u; upload it "
        "again",
        filePath, bucket, key, *stored, fileCrc));
  };
  return transfer::CompleteFromResults(results, errors, partsNum, *client, bucket, key, uploadId, **bar, *record,
                                       filePath, checks);
}

}  // namespace rz::transfer
