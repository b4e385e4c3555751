/*
 * Shared steps of the multipart routines: reading settings, starting an upload id with a bounded
 * number of repeats, a console bar, and Finisher registrations that clean up the bar and the
 * breakpoint record when they go out of scope. It also checks that a local file or remote object
 * stayed the same, moves a finished temporary file into place even across file systems, and
 * digests file ranges and ranged reads. The CRC helpers compute a value for each range and join
 * them with zlib's crc32_combine, so ranges must be joined in file order with their exact lengths.
 */
#include "transfer/routine_support.h"


#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>
#include <filesystem>

#include "platform/files.h"
#include "platform/platform.h"
#include "listing/local_path.h"
#include "console/output.h"
#include "sdk/core/retry.h"
#include "sdk/http/stream.h"
#include "transfer/environment.h"
#include "transfer/part_runner.h"
#include "transfer/transfer_lock.h"
#include "transfer/transfers.h"
#include "util/digest.h"
#include "util/file.h"
#include "util/finisher.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/run_end.h"

namespace rz::transfer {

using namespace rz::console;
using namespace rz::listing;

std::optional<int64_t> PartSizeSetting(const Environment& env) {
  auto settings = env.Settings();
  if (!settings) return std::nullopt;
  auto answer = settings->GetMultiUploadPartSize();
  if (!answer.found) return std::nullopt;
  // The setting is counted in MiB: a value of 8 gives 8 * 1048576 = 8388608 bytes.
  return answer.value * 1048576;
}

std::optional<int64_t> ThreadNumSetting(const Environment& env) {
  auto settings = env.Settings();
  if (!settings) return std::nullopt;
  auto answer = settings->GetMultiUploadThreadNum();
  if (!answer.found) return std::nullopt;
  return answer.value;
}

Error EnsureUploadId(MultiTaskContent& record, sdk::mox::moxClientInterface& client, const std::string& bucket,
                     const std::string& key, const std::string& storageClass) {
  // A resumed record already holds the id of an upload the service knows, and its uploaded parts
  // belong to that id, so only a fresh record starts a new upload.
  if (!record.needRestart()) return {};
  sdk::mox::InitiateMultipartUploadArgs args;
  args.StorageClass = storageClass;
  // A second initiation after a cut answer leaves the first upload unused,
  // which costs nothing more than any upload left open.
  auto initiated = client.InitiateMultipartUpload(bucket, key, "", &args);
  // At most kPartRetries further calls follow the first, so with 3 there are four initiations at
  // most. A failure that CallMayBeRepeated rejects ends the loop at once.
  for (int attempts = 0; !initiated && CallMayBeRepeated(initiated.error()) && attempts < kPartRetries; ++attempts) {
    RZ_DEBUGF("initiate the upload to mox:/%s/%s again: %s", bucket, key, initiated.error().text());
    WaitBeforePartRetry(initiated.error(), attempts);
    initiated = client.InitiateMultipartUpload(bucket, key, "", &args);
  }
  if (!initiated) return initiated.error();
  // The id is stored only on success, so a failed initiation leaves the record still needing a
  // restart.
  record.setUploadId(initiated->UploadId);
  return {};
}

Result<std::shared_ptr<console::Bar>> NewConsoleBar(int64_t total, const std::string& label,
                                                    const console::Console& console) {
  // A quiet bar is still created, so callers can step it the same way whether or not anything is
  // drawn.
  const bool quiet = !console.showsBars();
  return console::Bar::NewBar(total, label, quiet, [](std::string_view text) { console::WriteConsole(text); });
}

BarRegistration::BarRegistration(std::shared_ptr<console::Bar> bar) : bar_(std::move(bar)) {
  (void)util::GFinisher().Insert(bar_);  // a quiet bar has no id and stays out
}

// Exit comes before Remove, so the bar's last line is drawn while the Finisher still holds it.
BarRegistration::~BarRegistration() {
  (void)bar_->Exit();
  (void)util::GFinisher().Remove(*bar_);
}

RecordRegistration::RecordRegistration(std::shared_ptr<MultiTaskContent> record, std::string failedRemoval)
    : record_(std::move(record)), failedRemoval_(std::move(failedRemoval)) {
  (void)util::GFinisher().Insert(record_);
}

RecordRegistration::~RecordRegistration() {
  // A failed flush is only logged, because the destructor cannot return an error. The record is
  // taken out of the Finisher either way.
  if (Error err = record_->Flush()) RZ_DEBUGF("flush breakpoint record %s: %s", record_->breakPointPath(), err.text());
  if (util::GFinisher().Remove(*record_)) RZ_DEBUGF("%s", failedRemoval_);
}

Error CheckUnchanged(const std::string& filePath, const std::string& bucket, const std::string& key, int64_t size,
                     int64_t mtime) {
  auto now = listing::getFileMate(filePath);
  // A file that can no longer be read counts as changed, the same as a size or mtime mismatch.
  if (now && now->size == size && now->mtime == mtime) return {};
  return FileChangedDuringUpload(filePath, bucket, key, "its size or modification time differs");
}

Result<FileStamp> StampOf(const std::string& path) {
  // Links are followed, so the stamp belongs to the file a link points at, not the link itself.
  auto st = platform::StatusOf(path, platform::Follow::Links);
  if (!st) return std::unexpected(Error::FromErrno("stat", path, st.error()));
  return FileStamp{st->size, st->mtimeSeconds, st->mtimeNanoseconds};
}

Error FileChangedDuringUpload(const std::string& filePath, const std::string& bucket, const std::string& key,
                              const std::string& why) {
  return Error::Message(
      fmt::sprintf("the file %s changed during its upload to mox:/%s/%s (%s); upload it again", filePath, bucket, key, why));
}

namespace {

// Makes the open file toFd hold exactly the bytes of the file from.
Error CopyInto(const std::string& from, int toFd, const std::string& toPath) {
  auto source = util::File::Open(from);
  if (!source) return source.error();
  // Copies in 1 MiB blocks, using positional reads and writes at the same offset in both files.
  std::vector<char> buf(1 << 20);
  int64_t offset = 0;
  for (;;) {
    auto n = platform::ReadAt(source->fd(), buf.data(), buf.size(), offset);
    if (!n) return Error::FromErrno("read", from, n.error());
    if (*n == 0) break;
    if (Error err = PwriteAll(toFd, buf.data(), *n, offset, toPath)) return err;
    offset += static_cast<int64_t>(*n);
  }
  // Truncating at the copied length removes any bytes the locked file held past the source's end.
  if (std::string err = platform::TruncateFile(toFd, offset); !err.empty()) return Error::Message(toPath + ": " + err);
  return {};
}

}  // namespace

Error MoveIntoPlace(const std::string& temp, const std::string& target) {
  const int err = platform::MoveOnto(temp, target);
  if (err == 0) return {};
  // Only EXDEV, a rename across file systems, falls back to copying. Any other rename error is
  // returned as it is.
  if (err != EXDEV) return Error::FromErrno("rename", temp, err);
  // The copy goes in the target's folder under the temporary file's own name, so the final rename
  // stays within one file system.
  const std::string beside = util::TextOf(util::PathOf(target).parent_path() / util::PathOf(temp).filename());
  // Locked like every temporary file, and removed by the lock when the copy or
  // the rename fails. The bytes go through the locked handle itself: a copy by
  // name would open the file a second time, and on Windows, where files have
  // no inode numbers, the library takes two files of one drive for the same.
  auto copy = TransferLock::Acquire(beside, target, 0644);
  if (!copy) return copy.error();
  if (Error err = CopyInto(temp, copy->fd(), beside)) return err;
  if (const int e = platform::MoveOnto(beside, target); e != 0) return Error::FromErrno("rename", beside, e);
  // By now target is complete, so failing to remove the temporary file is only logged.
  if (const int e = platform::RemoveFile(temp); e != 0) RZ_DEBUGF("remove %s: %s", temp, std::strerror(e));
  return {};
}

Error PwriteAll(int fd, const char* data, size_t size, int64_t offset, const std::string& path) {
  // WriteAt may write less than asked, so the loop moves the pointer, count and offset by what was
  // written until nothing is left.
  while (size > 0) {
    auto n = platform::WriteAt(fd, data, size, offset);
    if (!n) return Error::FromErrno("write", path, n.error());
    data += *n;
    size -= *n;
    offset += static_cast<int64_t>(*n);
  }
  return {};
}

Result<uint32_t> CrcOfFileRange(int fd, const std::string& path, int64_t offset, int64_t length) {
  // The buffer is at most 1 MiB and at least one byte, so a zero length still allocates. Such a
  // call skips the loop and returns 0, the CRC of no bytes.
  std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(length, 1), 1048576)));
  uint32_t crc = 0;
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(buf.size())));
    auto n = platform::ReadAt(fd, buf.data(), want, offset);
    if (!n) return std::unexpected(Error::FromErrno("read", path, n.error()));
    // A read of zero bytes before length is reached means the file is shorter than expected,
    // reported as end of input.
    if (*n == 0) return std::unexpected(Error::EndOfInput());
    crc = digest::Crc32Bytes(buf.data(), *n, crc);
    offset += static_cast<int64_t>(*n);
    length -= static_cast<int64_t>(*n);
  }
  return static_cast<uint32_t>(crc);
}

Result<uint32_t> CrcOfFile(int fd, const std::string& path, int64_t size, int64_t pieces) {
  // Example: size 10 with pieces 3 gives span 4, so the stretches are 0..3, 4..7 and 8..9, with
  // lengths 4, 4 and 2.
  pieces = std::clamp<int64_t>(pieces, 1, 8);
  const int64_t span = (size + pieces - 1) / pieces;
  std::vector<Result<uint32_t>> crcs(static_cast<size_t>(pieces));
  {
    // The jthreads join when this block ends, so every slot of crcs is filled before the loop
    // below reads it. The by-reference captures also stay valid until then.
    std::vector<std::jthread> readers;
    for (int64_t i = 1; i < pieces; ++i) {
      // The min clamps keep stretches past the end at length zero: size 3 with 8 pieces gives span
      // 1, and pieces 3 to 7 read nothing.
      const int64_t first = std::min(i * span, size);
      readers.emplace_back(util::Guarded([&, i, first] {
        crcs[static_cast<size_t>(i)] = CrcOfFileRange(fd, path, first, std::min(span, size - first));
      }));
    }
    // The calling thread reads the first stretch itself, while the others run beside it.
    crcs[0] = CrcOfFileRange(fd, path, 0, std::min(span, size));
  }
  uLong crc = crc32(0L, Z_NULL, 0);
  for (int64_t i = 0; i < pieces; ++i) {
    const auto& piece = crcs[static_cast<size_t>(i)];
    if (!piece) return std::unexpected(piece.error());
    const int64_t first = std::min(i * span, size);
    // crc32_combine needs the exact length of the stretch being appended, worked out here again
    // the same way the reader thread did.
    crc = crc32_combine(crc, *piece, static_cast<z_off_t>(std::min(span, size - first)));
  }
  return static_cast<uint32_t>(crc);
}

Result<uint32_t> CrcOfParts(int fd, const std::string& path, int64_t size, int64_t partSize,
                            const std::vector<PartDone>& parts) {
  uLong crc = crc32(0L, Z_NULL, 0);
  for (const PartDone& part : parts) {
    // Parts are numbered from 1. Example: partSize 5 and size 12 give part 3 first = 10 and length
    // min(15, 12) - 10 = 2.
    const int64_t first = (part.number - 1) * partSize;
    const int64_t length = std::min(part.number * partSize, size) - first;
    std::optional<uint32_t> partCrc = part.crc;
    // A part carried over from an earlier run may have no CRC, so its bytes are read back from fd.
    if (!partCrc) {
      auto reread = CrcOfFileRange(fd, path, first, length);
      if (!reread) return std::unexpected(reread.error());
      partCrc = *reread;
    }
    // Combining depends on order, so parts must arrive in ascending number and cover the file
    // without gaps.
    crc = crc32_combine(crc, *partCrc, static_cast<z_off_t>(length));
  }
  return static_cast<uint32_t>(crc);
}

bool PartMayBeRetried(const Error& err) { return err.IsTransport() || err.IsClient() || err.IsEndOfInput(); }

bool CallMayBeRepeated(const Error& err) { return err.IsTransport() || err.IsClient() || err.IsEndOfInput(); }

void WaitBeforePartRetry(const Error& err, int attempts) {
  // The delay comes from the client's default retry policy, which is given both the error and the
  // attempt count.
  const int64_t ms = sdk::core::DEFAULT_RETRY_POLICY()->GetDelayBeforeNextRetryInMillis(err, attempts);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Result<std::string> GetObjectMd5(sdk::mox::moxClientInterface& client, const std::string& bucket,
                                 const std::string& key, const std::vector<int64_t>& ranges, ObjectIdentity* seen) {
  // ranges holds inclusive start/end pairs. For example {0, 99, 200, 299} makes two ranged reads
  // and an MD5 over 200 bytes.
  if (ranges.empty() || ranges.size() % 2 != 0) return std::unexpected(Error::Message("Invalid ranges"));
  digest::Md5 md5;
  for (size_t i = 0; i < ranges.size(); i += 2) {
    const int64_t start = ranges[i], end = ranges[i + 1];
    auto object = client.GetObject(bucket, key, nullptr, {start, end});
    if (!object) return std::unexpected(object.error());
    // The first answer sets the identity, and each later answer's ETag is compared with it. When
    // the first answer had no ETag, no comparison is made.
    if (seen != nullptr && i == 0) {
      *seen = ObjectIdentity{object->ETag, object->Crc32};
    } else if (seen != nullptr && !seen->etag.empty() && object->ETag != seen->etag) {
      // The closer below is not yet in place on this path, so the body is closed here by hand.
      object->Body->Close();
      return std::unexpected(ObjectChanged(bucket, key, seen->etag, object->ETag));
    }
    sdk::CloseOnExit closer{object->Body};
    if (Error err = AddRangeToMd5(*object->Body, md5, bucket, key, start, end)) return std::unexpected(err);
  }
  return digest::HexEncode(md5.Finish());
}

Error AddRangeToMd5(sdk::ReadCloser& body, digest::Md5& md5, const std::string& bucket, const std::string& key,
                    int64_t start, int64_t end) {
  int64_t copied = 0;
  char buf[64 * 1024];
  for (;;) {
    auto n = body.Read(buf, sizeof buf);
    if (!n) return n.error();
    if (*n == 0) break;
    md5.Update(std::string_view(buf, *n));
    copied += static_cast<int64_t>(*n);
  }
  // The inclusive range start..end holds end - start + 1 bytes. Any other count, short or long,
  // fails the range.
  if (copied != end - start + 1) {
    return Error::Message(fmt::sprintf("get %d bytes intead %d from %s where start is %d and end is %d", copied,
                                       end - start + 1, "mox:/" + bucket + "/" + key, start, end));
  }
  return {};
}

Error ObjectChanged(const std::string& bucket, const std::string& key, const std::string& was,
                    const std::string& now) {
  return Error::Message(fmt::sprintf("mox:/%s/%s changed during its download (its ETag was %s and is now %s); "
                                     "download it again",
                                     bucket, key, was, now.empty() ? "missing" : now));
}

}  // namespace rz::transfer
