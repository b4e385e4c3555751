#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "listing/object_list_iterator.h"
#include "transfer/handler.h"
#include "transfer/breakpoint_record.h"
#include "transfer/environment.h"
#include "transfer/get_to_file.h"
#include "transfer/part_pool.h"
#include "transfer/routine_support.h"
#include "util/channel.h"
#include "util/file.h"
#include "util/fs.h"
#include "util/log.h"

namespace rz::transfer {

using namespace rz::console;
using namespace rz::service;
using namespace rz::listing;

namespace {

using transfer::MultiTaskContent;

constexpr int64_t kRangedFrom = 104857600;
constexpr size_t kChunk = 1048576;

// A part that is in: its number and the CRC-32 of its bytes as written.
struct PartDone {
  int64_t number = 0;
  std::optional<uint32_t> crc;  // absent for a part finished by an earlier run
};

struct Range {
  int64_t number = 0;
  int64_t first = 0;
  int64_t last = 0;
};

bool IsNoSuchKey(const Error& err) { return err.IsService() && err.code() == "NoSuchKey"; }

}  // namespace

Error cliHandler::DownloadSuperFile(ClientPtr client, const std::string& bucket, const std::string& key,
                                    const std::string& dstPath, const std::string& label,
                                    const std::string& tmpFolder, int64_t size, int64_t mtime, int64_t gtime,
                                    bool restart) {
  std::optional<std::string> storedCrc;
  if (transfer::NowSeconds() - gtime > 60) {
    RZ_DEBUGF("need get object info again, mox:/%s/%s => %s ", bucket, key, dstPath);
    auto fresh = getObjectMeta(*client, bucket, key);
    if (!fresh) return fresh.error();
    size = fresh->size;
    mtime = fresh->mtime;
    storedCrc = fresh->crc32;
  }

  if (size < kRangedFrom) return transfer::GetObjectToFile(*client, bucket, key, dstPath, storedCrc, size);

  auto md5 = GetObjectMd5(*client, bucket, key, {0, 1023, size - 1025, size - 1});
  if (!md5) return md5.error();

  auto partSizeSetting = transfer::PartSizeSetting();
  if (!partSizeSetting) return Error::Message("There is no info about multi download part size found!");

  auto record = std::make_shared<MultiTaskContent>();
  if (Error err = record->init(bucket, key, "", dstPath, transfer::kTypeMox, transfer::kTypeLocal, *md5, size, mtime,
                               restart, *partSizeSetting)) {
    return err;
  }
  transfer::RecordRegistration recordRegistration(
      record, fmt::sprintf("can't delete content %s, when download superfile mox:/%s/%s to %s ", record->contentId(),
                           bucket, key, dstPath));

  const bool fresh = record->needRestart();
  if (fresh) {
    const std::string name = transfer::TempFileName(record->contentId());
    std::string tempPath;
    if (!tmpFolder.empty()) {
      if (util::DoesFileExist(tmpFolder)) {
        return Error::Message(fmt::sprintf("%s is a file, it should be a directory !", tmpFolder));
      }
      if (!util::DoesDirExist(tmpFolder)) {
        return Error::Message(fmt::sprintf("Temporary folder %s don't exist!", tmpFolder));
      }
      // The record keeps the path; a rerun from another folder must find it.
      auto absolute = util::Abs(tmpFolder);
      if (!absolute) return absolute.error();
      tempPath = util::JoinPath(*absolute, name);
    } else {
      std::string folder = std::filesystem::path(dstPath).parent_path().string();
      if (folder.empty()) folder = ".";
      tempPath = util::JoinPath(folder, name);
    }
    record->setUploadId(tempPath);
  }
  const std::string tempPath = record->uploadId();
  const int64_t partsNum = record->partsNum();
  const int64_t partSize = record->partSize();

  auto bar = transfer::NewConsoleBar(partsNum + 1, label);
  if (!bar) return bar.error();
  transfer::BarRegistration barRegistration(*bar);
  (*bar)->Finish(record->GetFinshPartNum());

  // A fresh start empties what an earlier attempt may have left under this name.
  auto file = util::File::Open(tempPath, O_RDWR | O_CREAT | (fresh ? O_TRUNC : 0), 0644);
  if (!file) return file.error();

  RZ_DEBUGF("starting download super file, total parts: %d, part size: %d", partsNum, partSize);

  auto threads = transfer::ThreadNumSetting();
  if (!threads || *threads < 1) return Error::Message("There is no info about multi download thread Num found!");

  util::Channel<PartDone> done(static_cast<size_t>(std::max<int64_t>(partsNum, 1)));
  util::Channel<Error> errors(static_cast<size_t>(std::max<int64_t>(partsNum, 1)));
  std::atomic<bool> stopping{false};
  // One attempt at a part: the whole range fetched and written, its CRC-32 in
  // crcOut; cut tells an answer of the wrong length.
  auto fetch = [&](const Range& part, uint32_t& crcOut, bool& cut) -> Error {
    const int64_t n = part.number;
    const int64_t length = part.last - part.first + 1;
    auto object = client->GetObject(bucket, key, nullptr, {part.first, part.last});
    if (!object) {
      RZ_ERRORF("download object part(offset:%d, size:%d) failed: %s", part.first, length, object.error().text());
      return object.error();
    }
    struct CloseBody {
      sdk::Stream body;
      ~CloseBody() {
        if (body) body->Close();
      }
    } closer{object->Body};
    RZ_DEBUGF("%s writing part %d with offset=%d, size=%d", dstPath, n, part.first, object->ContentLength);
    std::vector<char> buf(kChunk);
    uLong crc = crc32(0L, Z_NULL, 0);
    int64_t written = 0;
    for (;;) {
      if (stopping.load()) return Error::Message("stopped");  // the routine has ended; the part stays missing
      auto got = object->Body->Read(buf.data(), buf.size());
      if (!got) return got.error();
      if (*got == 0) break;
      if (written + static_cast<int64_t>(*got) > length) {
        cut = true;
        return Error::Message(fmt::sprintf("part %d of mox:/%s/%s is longer than its %d bytes", n, bucket, key, length));
      }
      if (Error err = transfer::PwriteAll(file->fd(), buf.data(), *got, part.first + written, tempPath)) return err;
      crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(*got));
      written += static_cast<int64_t>(*got);
    }
    if (written != length) {
      cut = true;
      return Error::Message(
          fmt::sprintf("part %d of mox:/%s/%s is short: got %d bytes instead of %d", n, bucket, key, written, length));
    }
    crcOut = static_cast<uint32_t>(crc);
    return {};
  };
  // A cut or short answer is tried again a few times before it ends the transfer.
  auto work = [&](Range& part) {
    const int64_t n = part.number;
    for (int attempts = 0;; ++attempts) {
      uint32_t crc = 0;
      bool cut = false;
      Error err = fetch(part, crc, cut);
      if (stopping.load()) return;
      if (!err) {
        RZ_DEBUGF("%s writing part %d done", dstPath, n);
        (void)record->finishPart(n, std::to_string(n));
        (*bar)->Finish(record->GetFinshPartNum());
        done.Send(PartDone{n, crc});
        return;
      }
      if (!cut && !transfer::PartMayBeRetried(err)) {
        errors.Send(err);
        return;
      }
      if (attempts >= transfer::kPartRetries) {
        // The length errors name the part already.
        errors.Send(cut ? Error::Message(fmt::sprintf("%s (after %d attempts)", err.text(), attempts + 1))
                        : Error::Message(fmt::sprintf("part %d of mox:/%s/%s failed after %d attempts: %s", n, bucket,
                                                      key, attempts + 1, err.text())));
        return;
      }
      RZ_DEBUGF("part %d of mox:/%s/%s is tried again: %s", n, bucket, key, err.text());
      transfer::WaitBeforePartRetry(err, attempts);
    }
  };
  transfer::PartPool<Range> pool(*threads, partsNum - record->GetFinshPartNum(), work);

  // Every way out below stops the workers and waits for them first; a part
  // that completes meanwhile is still recorded. The object being gone makes
  // the record and the partial file worthless.
  auto fail = [&](const Error& err) -> Error {
    stopping = true;
    pool.Stop();
    pool.Join();
    if (IsNoSuchKey(err)) {
      (void)file->Close();
      (void)record->Remove();
      ::unlink(tempPath.c_str());
    }
    return err;
  };

  for (int64_t n = 1; n <= partsNum; ++n) {
    if (record->partIsFinish(n)) {
      done.Send(PartDone{n, std::nullopt});
      RZ_DEBUGF("skipping part %d, because it has been downloaded copy mox:/%s/%s => %s", n, bucket, key, dstPath);
      continue;
    }
    const int64_t first = (n - 1) * partSize;
    const int64_t last = std::min(n * partSize, size) - 1;
    auto ready = util::Select(errors, pool.tokens());
    if (ready.which == decltype(ready)::First) return fail(*ready.first);
    pool.Submit(*ready.second, Range{n, first, last});
  }

  std::vector<std::optional<uint32_t>> partCrcs(static_cast<size_t>(partsNum));
  for (int64_t count = 0; count < partsNum; ++count) {
    auto ready = util::Select(errors, done);
    if (ready.which == decltype(ready)::First) return fail(*ready.first);
    partCrcs[static_cast<size_t>(ready.second->number - 1)] = ready.second->crc;
  }
  pool.Join();

  struct stat st {};
  if (::fstat(file->fd(), &st) != 0) return Error::FromErrno("stat", tempPath, errno);
  if (st.st_size != size) {
    return Error::Message(fmt::sprintf("the temporary file %s holds %d bytes instead of the %d bytes of mox:/%s/%s",
                                       tempPath, static_cast<int64_t>(st.st_size), size, bucket, key));
  }

  if (!storedCrc) {
    auto meta = getObjectMeta(*client, bucket, key);
    if (!meta) return fail(meta.error());
    storedCrc = meta->crc32;
  }
  if (auto expected = transfer::ParseStoredCrc(*storedCrc)) {
    uLong crc = crc32(0L, Z_NULL, 0);
    for (int64_t n = 1; n <= partsNum; ++n) {
      const int64_t first = (n - 1) * partSize;
      const int64_t length = std::min(n * partSize, size) - first;
      auto& part = partCrcs[static_cast<size_t>(n - 1)];
      if (!part) {
        auto reread = transfer::CrcOfFileRange(file->fd(), tempPath, first, length);
        if (!reread) return reread.error();
        part = *reread;
      }
      crc = crc32_combine(crc, *part, static_cast<z_off_t>(length));
    }
    if (static_cast<uint32_t>(crc) != *expected) {
      // Resuming would only rebuild the same bytes.
      (void)file->Close();
      (void)record->Remove();
      ::unlink(tempPath.c_str());
      return transfer::CrcMismatch(bucket, key, static_cast<uint32_t>(crc), *expected);
    }
  }

  if (Error err = file->Close()) return err;
  if (Error err = transfer::MoveIntoPlace(tempPath, dstPath)) return err;
  (*bar)->Finish(record->GetFinshPartNum() + 1);
  (void)record->complete();
  return {};
}

}  // namespace rz::transfer
