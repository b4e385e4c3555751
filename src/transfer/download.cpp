#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "sdk/http/stream.h"
#include "listing/object_list_iterator.h"
#include "transfer/breakpoint_record.h"
#include "transfer/environment.h"
#include "transfer/get_to_file.h"
#include "transfer/part_runner.h"
#include "transfer/routine_support.h"
#include "transfer/transfer_lock.h"
#include "transfer/transfers.h"
#include "util/digest.h"
#include "util/file.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/timeutil.h"

namespace rz::transfer {

using namespace rz::listing;

namespace {

constexpr size_t kChunk = 1048576;
// The ends of a large object that its breakpoint record's fingerprint covers.
constexpr int64_t kHeadBytes = 1024;
constexpr int64_t kTailBytes = 1025;

bool IsNoSuchKey(const Error& err) { return err.IsService() && err.code() == "NoSuchKey"; }

// Whether the finished file can be checked against the object as a whole.
bool CanBeChecked(const ObjectIdentity& id) { return ParseStoredCrc(id.crc32) || IsMd5ETag(id.etag); }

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

// One attempt at a part: the whole range fetched and written at its offset.
// cut tells an answer of the wrong length, changed one of another object.
Error Fetch(const DownloadRequest& r, const util::File& file, const PartJob& part, const std::string& etag,
            const std::atomic<bool>& stop, bool& cut, bool& changed) {
  const int64_t n = part.number;
  auto object = r.client->GetObject(r.bucket, r.key, nullptr, {part.first, part.first + part.length - 1});
  if (!object) {
    RZ_ERRORF("download object part(offset:%d, size:%d) failed: %s", part.first, part.length, object.error().text());
    return object.error();
  }
  sdk::CloseOnExit closer{object->Body};
  // Bytes of another object must not join those of the one the record names.
  if (!etag.empty() && object->ETag != etag) {
    changed = true;
    return ObjectChanged(r.bucket, r.key, etag, object->ETag);
  }
  RZ_DEBUGF("%s writing part %d with offset=%d, size=%d", r.dstPath, n, part.first, object->ContentLength);
  std::vector<char> buf(kChunk);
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
    written += static_cast<int64_t>(*got);
  }
  if (written != part.length) {
    cut = true;
    return Error::Message(fmt::sprintf("part %d of mox:/%s/%s is short: got %d bytes instead of %d", n, r.bucket,
                                       r.key, written, part.length));
  }
  return {};
}

// A cut or short answer, or one that broke off, may be cured by another attempt;
// another object in the answer is not.
PartAttempt FetchPart(const DownloadRequest& r, const util::File& file, const PartJob& part, const std::string& etag,
                      const std::atomic<bool>& stop) {
  PartAttempt out;
  bool cut = false;
  bool changed = false;
  out.error = Fetch(r, file, part, etag, stop, cut, changed);
  if (out.error) {
    out.namesPart = cut;
    out.mayRetry = !changed && (cut || PartMayBeRetried(out.error));
    return out;
  }
  RZ_DEBUGF("%s writing part %d done", r.dstPath, part.number);
  out.etag = std::to_string(part.number);
  return out;
}

// Drops the record and the partial file of a download that cannot go on.
void Abandon(util::File& file, MultiTaskContent& record, const std::string& tempPath) {
  (void)file.Close();
  (void)record.Remove();
  platform::RemoveFile(tempPath);
}

// The bytes that will become the destination, read back from the disk and
// checked against the object: its CRC-32, else its MD5 ETag. What was written
// is not trusted, as the file may have changed under us since. checked tells
// whether the object gave anything to check against; mismatch whether it failed.
Error CheckOnDisk(const DownloadRequest& r, int fd, const std::string& path, int64_t size, const ObjectIdentity& id,
                  int64_t threads, bool& checked, bool& mismatch) {
  checked = true;
  if (auto stored = ParseStoredCrc(id.crc32)) {
    // Read side by side: the whole file passes through once more.
    auto crc = CrcOfFile(fd, path, size, std::min<int64_t>(threads, 4));
    if (!crc) return crc.error();
    if (*crc == *stored) return {};
    mismatch = true;
    return CrcMismatch(r.bucket, r.key, *crc, *stored);
  }
  if (IsMd5ETag(id.etag)) {
    auto md5 = Md5OfFile(fd, path, size);
    if (!md5) return md5.error();
    std::string etag = id.etag;
    std::transform(etag.begin(), etag.end(), etag.begin(),
                   [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (*md5 == etag) return {};
    mismatch = true;
    return Md5Mismatch(r.bucket, r.key, *md5, id.etag);
  }
  checked = false;
  return {};
}

// The temporary file holds every part: it must be as long as the object and
// match what the object keeps of its bytes before it is renamed into place.
Error FinishDownload(const DownloadRequest& r, util::File& file, PartRun& run, int64_t size, const ObjectIdentity& id,
                     int64_t threads) {
  const std::string tempPath = run.record().uploadId();
  auto st = platform::StatusOfOpen(file.fd());
  if (!st) return Error::FromErrno("stat", tempPath, st.error());
  if (st->size != size) {
    return Error::Message(fmt::sprintf("the temporary file %s holds %d bytes instead of the %d bytes of mox:/%s/%s",
                                       tempPath, st->size, size, r.bucket, r.key));
  }
  bool checked = false;
  bool mismatch = false;
  if (Error err = CheckOnDisk(r, file.fd(), tempPath, size, id, threads, checked, mismatch)) {
    if (mismatch) Abandon(file, run.record(), tempPath);  // resuming would only rebuild the same bytes
    return err;
  }
  if (Error err = file.Close()) return err;
  if (Error err = MoveIntoPlace(tempPath, r.dstPath)) return err;
  run.Complete();
  if (!checked && r.unverified != nullptr) *r.unverified = true;
  return {};
}

// The end of the last part the record claims, in bytes.
int64_t ClaimedLength(const MultiTaskContent& record, int64_t size) {
  int64_t claimed = 0;
  for (int64_t n = 1; n <= record.partsNum(); ++n) {
    if (record.partIsFinish(n)) claimed = std::min(n * record.partSize(), size);
  }
  return claimed;
}

// Makes the temporary file's data durable, so that a record never claims
// parts that a crash of the machine could still take away.
Error SyncData(const std::string& tempPath) {
  auto file = util::File::Open(tempPath, platform::kOpenWrite);
  if (!file) return file.error();
  if (const int e = platform::SyncFile(file->fd()); e != 0) return Error::FromErrno("sync", tempPath, e);
  return file->Close();
}

// Why a resumed record has to be given up before anything is fetched.
struct StaleRecord {
  bool found = false;
  std::string line;  // for the console; empty: nothing to say
};

// One ranged download. With a resumed record that no longer fits the object
// or its temporary file, it fetches nothing and says so in stale.
Error RangedDownload(const Environment& env, const DownloadRequest& r, const SourceState& source,
                     const std::string& md5, const ObjectIdentity& id, int64_t partSize, bool restart,
                     StaleRecord& stale) {
  PartRun run(env);
  if (Error err = run.OpenRecord(r.bucket, r.key, "", r.dstPath, kTypeMox, kTypeLocal, md5, source.size,
                                 source.mtime, restart, partSize, [&](const MultiTaskContent& record) {
                                   return fmt::sprintf("can't delete content %s, when download superfile mox:/%s/%s to %s ",
                                                       record.contentId(), r.bucket, r.key, r.dstPath);
                                 })) {
    return err;
  }
  MultiTaskContent& record = run.record();
  const bool fresh = record.needRestart();
  if (fresh) {
    auto temp = TempPathFor(r, record.contentId());
    if (!temp) return temp.error();
    record.setUploadId(*temp);
    record.setSourceETag(id.etag);
  } else {
    const std::string was = record.sourceETag();
    // Size, time and the ends of the object may all be the same after a
    // replacement; its ETag tells. A record that never saw one may resume
    // only when the finished file can still be checked as a whole.
    const bool same = !was.empty() && !id.etag.empty() ? was == id.etag : CanBeChecked(id);
    if (!same) {
      RZ_DEBUGF("mox:/%s/%s => %s, the object is not the one the breakpoint record was made for", r.bucket, r.key,
                r.dstPath);
      stale.found = true;
      return {};
    }
    if (was.empty()) record.setSourceETag(id.etag);
    const std::string temp = record.uploadId();
    auto st = platform::StatusOf(temp, platform::Follow::NotLinks);
    const int64_t claimed = ClaimedLength(record, source.size);
    if (!st || st->size < claimed) {
      stale.found = true;
      stale.line = fmt::sprintf(
          "The temporary file %s holds %d bytes, fewer than the %d bytes of the parts its breakpoint record lists; "
          "downloading mox:/%s/%s from the start\n",
          temp, st ? st->size : 0, claimed, r.bucket, r.key);
      return {};
    }
  }
  const std::string tempPath = record.uploadId();
  record.setBeforeWrite([tempPath] { return SyncData(tempPath); });
  if (Error err = run.ShowBar(r.label, r.console)) return err;
  // A fresh start empties what an earlier attempt may have left under this name.
  auto file = util::File::Open(
      tempPath, platform::kOpenReadWrite | platform::kOpenCreate | (fresh ? platform::kOpenTruncate : 0u), 0644);
  if (!file) return file.error();
  RZ_DEBUGF("starting download super file, total parts: %d, part size: %d", record.partsNum(), record.partSize());
  auto threads = ThreadNumSetting(env);
  if (!threads || *threads < 1) return Error::Message("There is no info about multi download thread Num found!");

  const std::string etag = record.sourceETag();
  PartRoutine routine;
  routine.move = [&](PartJob& job, const std::atomic<bool>& stop) { return FetchPart(r, *file, job, etag, stop); };
  routine.skipped = fmt::sprintf("downloaded copy mox:/%s/%s => %s", r.bucket, r.key, r.dstPath);
  routine.what = fmt::sprintf("mox:/%s/%s", r.bucket, r.key);
  auto parts = run.Run(*threads, routine);
  if (!parts) {
    // The object being gone makes the record and the partial file worthless.
    if (IsNoSuchKey(parts.error())) Abandon(*file, record, tempPath);
    return parts.error();
  }
  return FinishDownload(r, *file, run, source.size, id, *threads);
}

// The fingerprint a breakpoint record keeps of a large object: the MD5 of its
// first KiB, which the probe brought, and its last, read here. An answer that
// names another ETag than the probe's means the object changed between them.
Result<std::string> EndsMd5(const DownloadRequest& r, const ObjectProbe& probe, int64_t size) {
  if (static_cast<int64_t>(probe.head.size()) != kHeadBytes) {
    return std::unexpected(Error::Message(fmt::sprintf("get %d bytes intead %d from %s where start is %d and end is %d",
                                                       probe.head.size(), kHeadBytes,
                                                       "mox:/" + r.bucket + "/" + r.key, 0, kHeadBytes - 1)));
  }
  digest::Md5 md5;
  md5.Update(probe.head);
  const int64_t first = size - kTailBytes;
  auto object = r.client->GetObject(r.bucket, r.key, nullptr, {first, size - 1});
  if (!object) return std::unexpected(object.error());
  sdk::CloseOnExit closer{object->Body};
  if (!probe.id.etag.empty() && object->ETag != probe.id.etag) {
    return std::unexpected(ObjectChanged(r.bucket, r.key, probe.id.etag, object->ETag));
  }
  if (Error err = AddRangeToMd5(*object->Body, md5, r.bucket, r.key, first, size - 1)) return std::unexpected(err);
  return digest::HexEncode(md5.Finish());
}

}  // namespace

Result<ObjectProbe> ProbeObject(const Environment& env, sdk::mox::moxClientInterface& client,
                                const std::string& bucket, const std::string& key) {
  auto object = client.GetObject(bucket, key, nullptr, {0, kHeadBytes - 1});
  if (!object) {
    const Error& err = object.error();
    // An empty object has no first byte to read: its metadata tells all.
    if (err.IsService() && err.status() == 416) {
      auto meta = getObjectMeta(client, bucket, key);
      if (!meta) return std::unexpected(meta.error());
      return ObjectProbe{{meta->size, meta->mtime, env.NowSeconds()}, {"", meta->crc32}, ""};
    }
    // Said as a look-up of the metadata says it, whatever the answer's code.
    if (err.IsService() && err.status() == 404) {
      return std::unexpected(Error::Service("NoSuchKey", "Object don't exist!", err.request_id(), err.status()));
    }
    return std::unexpected(err);
  }
  sdk::CloseOnExit closer{object->Body};
  ObjectProbe probe;
  probe.id = ObjectIdentity{object->ETag, object->Crc32};
  // "bytes 0-1023/SIZE"; without one the answer is the whole object.
  int64_t size = object->ContentLength;
  if (const auto slash = object->ContentRange.rfind('/'); slash != std::string::npos) {
    const std::string total = object->ContentRange.substr(slash + 1);
    auto [end, ec] = std::from_chars(total.data(), total.data() + total.size(), size);
    if (ec != std::errc() || end != total.data() + total.size() || size < 0) {
      return std::unexpected(Error::Message(fmt::sprintf("mox:/%s/%s: the answer names no size (Content-Range: %s)",
                                                         bucket, key, object->ContentRange)));
    }
  }
  auto mtime = util::TranUTCTimeStringToTimeStamp(object->LastModified, util::kLayoutHttpDate);
  if (!mtime) return std::unexpected(mtime.error());
  probe.source = {size, *mtime, env.NowSeconds()};
  const int64_t want = std::min(size, kHeadBytes);
  char buf[kHeadBytes];
  while (static_cast<int64_t>(probe.head.size()) < want) {
    auto n = object->Body->Read(buf, static_cast<size_t>(want) - probe.head.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    probe.head.append(buf, *n);
  }
  if (static_cast<int64_t>(probe.head.size()) != want) {
    return std::unexpected(Error::Message(fmt::sprintf("get %d bytes intead %d from %s where start is %d and end is %d",
                                                       probe.head.size(), want, "mox:/" + bucket + "/" + key, 0,
                                                       want - 1)));
  }
  return probe;
}

Error DownloadObject(const Environment& env, const DownloadRequest& r) {
  SourceState source = r.source;
  std::optional<std::string> storedCrc;
  std::optional<ObjectProbe> probe = r.probe;
  if (probe && env.NowSeconds() - probe->source.gtime > 60) probe.reset();
  if (env.NowSeconds() - source.gtime > 60) {
    RZ_DEBUGF("need get object info again, mox:/%s/%s => %s ", r.bucket, r.key, r.dstPath);
    if (!probe) {
      auto fresh = ProbeObject(env, *r.client, r.bucket, r.key);
      if (!fresh) return fresh.error();
      probe = std::move(*fresh);
    }
    source = probe->source;
    storedCrc = probe->id.crc32;
  }
  if (ObjectComesDownInOneRequest(source.size)) {
    return GetObjectToFile(*r.client, r.bucket, r.key, r.dstPath, storedCrc, source.size, r.unverified);
  }
  // A listed object's first KiB: the read that the fingerprint needs anyway.
  if (!probe) {
    auto fresh = ProbeObject(env, *r.client, r.bucket, r.key);
    if (!fresh) return fresh.error();
    probe = std::move(*fresh);
  }
  // Whatever configuration folder keeps its record, one process at a time
  // writes the file that becomes the destination.
  auto owner = TransferLock::AcquireDestination(r.dstPath);
  if (!owner) return owner.error();
  const ObjectIdentity id = probe->id;
  auto md5 = EndsMd5(r, *probe, source.size);
  if (!md5) return md5.error();
  auto partSizeSetting = PartSizeSetting(env);
  if (!partSizeSetting) return Error::Message("There is no info about multi download part size found!");

  StaleRecord stale;
  Error err = RangedDownload(env, r, source, *md5, id, *partSizeSetting, r.restart, stale);
  if (!stale.found) return err;
  if (!stale.line.empty()) r.console.printIfNotQuiet("%s", stale.line);
  StaleRecord again;  // a fresh start has no record to find stale
  return RangedDownload(env, r, source, *md5, id, *partSizeSetting, true, again);
}

}  // namespace rz::transfer
