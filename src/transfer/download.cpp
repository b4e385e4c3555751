#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "listing/object_list_iterator.h"
#include "transfer/breakpoint_record.h"
#include "transfer/environment.h"
#include "transfer/get_to_file.h"
#include "transfer/part_runner.h"
#include "transfer/routine_support.h"
#include "transfer/transfers.h"
#include "util/digest.h"
#include "util/file.h"
#include "util/fs.h"
#include "util/log.h"

namespace rz::transfer {

using namespace rz::listing;

namespace {

constexpr size_t kChunk = 1048576;

bool IsNoSuchKey(const Error& err) { return err.IsService() && err.code() == "NoSuchKey"; }

// Where a fresh download keeps its temporary file: in tmpFolder, kept
// absolute because the record keeps the path and a rerun from another folder
// must find it, or beside the destination.
Result<std::string> TempPathFor(const DownloadRequest& r, const std::string& contentId) {
  const std::string name = TempFileName(contentId);
  if (r.tmpFolder.empty()) {
    std::string folder = util::TextOf(util::PathOf(r.dstPath).parent_path());
    if (folder.empty()) folder = ".";
    return util::JoinPath(folder, name);
  }
  if (util::DoesFileExist(r.tmpFolder)) {
    return std::unexpected(Error::Message(fmt::sprintf("%s is a file, it should be a directory !", r.tmpFolder)));
  }
  if (!util::DoesDirExist(r.tmpFolder)) {
    return std::unexpected(Error::Message(fmt::sprintf("Temporary folder %s don't exist!", r.tmpFolder)));
  }
  auto absolute = util::Abs(r.tmpFolder);
  if (!absolute) return std::unexpected(absolute.error());
  return util::JoinPath(*absolute, name);
}

// One attempt at a part: the whole range fetched and written at its offset,
// its CRC-32 in crcOut; cut tells an answer of the wrong length.
Error Fetch(const DownloadRequest& r, const util::File& file, const PartJob& part, const std::atomic<bool>& stop,
            uint32_t& crcOut, bool& cut) {
  const int64_t n = part.number;
  auto object = r.client->GetObject(r.bucket, r.key, nullptr, {part.first, part.first + part.length - 1});
  if (!object) {
    RZ_ERRORF("download object part(offset:%d, size:%d) failed: %s", part.first, part.length, object.error().text());
    return object.error();
  }
  struct CloseBody {
    sdk::Stream body;
    ~CloseBody() {
      if (body) body->Close();
    }
  } closer{object->Body};
  RZ_DEBUGF("%s writing part %d with offset=%d, size=%d", r.dstPath, n, part.first, object->ContentLength);
  std::vector<char> buf(kChunk);
  uint32_t crc = 0;
  int64_t written = 0;
  for (;;) {
    if (stop.load()) return Error::Message("stopped");  // the routine has ended; the part stays missing
    auto got = object->Body->Read(buf.data(), buf.size());
    if (!got) return got.error();
    if (*got == 0) break;
    if (written + static_cast<int64_t>(*got) > part.length) {
      cut = true;
      return Error::Message(
          fmt::sprintf("part %d of mox:/%s/%s is longer than its %d bytes", n, r.bucket, r.key, part.length));
    }
    if (Error err = PwriteAll(file.fd(), buf.data(), *got, part.first + written, file.path())) return err;
    crc = digest::Crc32Bytes(buf.data(), *got, crc);
    written += static_cast<int64_t>(*got);
  }
  if (written != part.length) {
    cut = true;
    return Error::Message(fmt::sprintf("part %d of mox:/%s/%s is short: got %d bytes instead of %d", n, r.bucket,
                                       r.key, written, part.length));
  }
  crcOut = crc;
  return {};
}

// A cut or short answer, or one that broke off, may be cured by another attempt.
PartAttempt FetchPart(const DownloadRequest& r, const util::File& file, const PartJob& part,
                      const std::atomic<bool>& stop) {
  PartAttempt out;
  uint32_t crc = 0;
  bool cut = false;
  out.error = Fetch(r, file, part, stop, crc, cut);
  if (out.error) {
    out.namesPart = cut;
    out.mayRetry = cut || PartMayBeRetried(out.error);
    return out;
  }
  RZ_DEBUGF("%s writing part %d done", r.dstPath, part.number);
  out.etag = std::to_string(part.number);
  out.crc = crc;
  return out;
}

// Drops the record and the partial file of a download that cannot go on.
void Abandon(util::File& file, MultiTaskContent& record, const std::string& tempPath) {
  (void)file.Close();
  (void)record.Remove();
  platform::RemoveFile(tempPath);
}

// The temporary file holds every part: it must be as long as the object and,
// when the object keeps a CRC-32, match it before it is renamed into place.
Error FinishDownload(const DownloadRequest& r, util::File& file, PartRun& run, const std::vector<PartDone>& parts,
                     int64_t size, std::optional<std::string> storedCrc) {
  const std::string tempPath = run.record().uploadId();
  auto st = platform::StatusOfOpen(file.fd());
  if (!st) return Error::FromErrno("stat", tempPath, st.error());
  if (st->size != size) {
    return Error::Message(fmt::sprintf("the temporary file %s holds %d bytes instead of the %d bytes of mox:/%s/%s",
                                       tempPath, st->size, size, r.bucket, r.key));
  }
  if (!storedCrc) {
    auto meta = getObjectMeta(*r.client, r.bucket, r.key);
    if (!meta) {
      if (IsNoSuchKey(meta.error())) Abandon(file, run.record(), tempPath);
      return meta.error();
    }
    storedCrc = meta->crc32;
  }
  if (auto expected = ParseStoredCrc(*storedCrc)) {
    auto crc = CrcOfParts(file.fd(), tempPath, size, run.record().partSize(), parts);
    if (!crc) return crc.error();
    if (*crc != *expected) {
      Abandon(file, run.record(), tempPath);  // resuming would only rebuild the same bytes
      return CrcMismatch(r.bucket, r.key, *crc, *expected);
    }
  }
  if (Error err = file.Close()) return err;
  if (Error err = MoveIntoPlace(tempPath, r.dstPath)) return err;
  run.Complete();
  return {};
}

}  // namespace

Error DownloadObject(const DownloadRequest& r) {
  SourceState source = r.source;
  std::optional<std::string> storedCrc;
  if (NowSeconds() - source.gtime > 60) {
    RZ_DEBUGF("need get object info again, mox:/%s/%s => %s ", r.bucket, r.key, r.dstPath);
    auto fresh = getObjectMeta(*r.client, r.bucket, r.key);
    if (!fresh) return fresh.error();
    source.size = fresh->size;
    source.mtime = fresh->mtime;
    storedCrc = fresh->crc32;
  }
  if (ObjectComesDownInOneRequest(source.size)) {
    return GetObjectToFile(*r.client, r.bucket, r.key, r.dstPath, storedCrc, source.size);
  }
  auto md5 = GetObjectMd5(*r.client, r.bucket, r.key, {0, 1023, source.size - 1025, source.size - 1});
  if (!md5) return md5.error();
  auto partSizeSetting = PartSizeSetting();
  if (!partSizeSetting) return Error::Message("There is no info about multi download part size found!");

  PartRun run;
  if (Error err = run.OpenRecord(r.bucket, r.key, "", r.dstPath, kTypeMox, kTypeLocal, *md5, source.size,
                                 source.mtime, r.restart, *partSizeSetting, [&](const MultiTaskContent& record) {
                                   return fmt::sprintf("can't delete content %s, when download superfile mox:/%s/%s to %s ",
                                                       record.contentId(), r.bucket, r.key, r.dstPath);
                                 })) {
    return err;
  }
  const bool fresh = run.record().needRestart();
  if (fresh) {
    auto temp = TempPathFor(r, run.record().contentId());
    if (!temp) return temp.error();
    run.record().setUploadId(*temp);
  }
  const std::string tempPath = run.record().uploadId();
  if (Error err = run.ShowBar(r.label, r.console)) return err;
  // A fresh start empties what an earlier attempt may have left under this name.
  auto file = util::File::Open(
      tempPath, platform::kOpenReadWrite | platform::kOpenCreate | (fresh ? platform::kOpenTruncate : 0u), 0644);
  if (!file) return file.error();
  RZ_DEBUGF("starting download super file, total parts: %d, part size: %d", run.record().partsNum(),
            run.record().partSize());
  auto threads = ThreadNumSetting();
  if (!threads || *threads < 1) return Error::Message("There is no info about multi download thread Num found!");

  PartRoutine routine;
  routine.move = [&](PartJob& job, const std::atomic<bool>& stop) { return FetchPart(r, *file, job, stop); };
  routine.skipped = fmt::sprintf("downloaded copy mox:/%s/%s => %s", r.bucket, r.key, r.dstPath);
  routine.what = fmt::sprintf("mox:/%s/%s", r.bucket, r.key);
  auto parts = run.Run(*threads, routine);
  if (!parts) {
    // The object being gone makes the record and the partial file worthless.
    if (IsNoSuchKey(parts.error())) Abandon(*file, run.record(), tempPath);
    return parts.error();
  }
  return FinishDownload(r, *file, run, *parts, source.size, storedCrc);
}

}  // namespace rz::transfer
