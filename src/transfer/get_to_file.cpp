#include "transfer/get_to_file.h"


#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <vector>


#include "platform/files.h"
#include "sdk/http/stream.h"
#include "transfer/handler.h"
#include "platform/platform.h"
#include "transfer/breakpoint_record.h"
#include "transfer/transfer_lock.h"
#include "transfer/routine_support.h"
#include "util/digest.h"
#include "util/file.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/md5.h"

namespace rz::transfer {

using namespace rz::console;
using namespace rz::service;

namespace {

constexpr size_t kChunk = 1048576;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::optional<uint32_t> ParseStoredCrc(const std::string& text) {
  uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

Error CrcMismatch(const std::string& bucket, const std::string& key, uint32_t got, uint32_t stored) {
  return Error::Message(fmt::sprintf("the crc32 of the data downloaded from %s is %u, but the object's crc32 is %u",
                                     MoxLocation(bucket, key), got, stored));
}

std::string OneRequestTempPath(const std::string& bucket, const std::string& key, const std::string& target) {
  const std::string id = util::StringMd5(MoxLocation(bucket, key) + "_" + target);
  return util::TextOf(util::PathOf(target).parent_path() / TempFileName(id));
}

Error GetObjectToFile(sdk::mox::moxClientInterface& client, const std::string& bucket, const std::string& key,
                      const std::string& target, const std::optional<std::string>& storedCrc,
                      std::optional<int64_t> size, bool* unverified) {
  // The lock on the temporary file keeps a second download of the same object
  // to the same target out of it; it is emptied only once it is ours, and the
  // lock removes it on every way out that did not rename it.
  // Owning the target first keeps a ranged download to it (whose temporary
  // file may have this very name) out of harm's way as well.
  auto owner = TransferLock::AcquireDestination(target);
  if (!owner) return owner.error();
  const std::string tempPath = OneRequestTempPath(bucket, key, target);
  auto temp = TransferLock::Acquire(tempPath, target, 0644);
  if (!temp) return temp.error();
  if (std::string err = platform::TruncateFile(temp->fd(), 0); !err.empty()) {
    return Error::Message(tempPath + ": " + err);
  }

  auto object = client.GetObject(bucket, key, nullptr, {});
  if (!object) return object.error();
  sdk::CloseOnExit closer{object->Body};
  // The body comes as stored, so the object's size, the answer's length and
  // the stored CRC-32 all describe it.
  int64_t want = size.value_or(object->BodyLength);
  if (want < 0) want = object->BodyLength;

  std::vector<char> buf(kChunk);
  int64_t written = 0;
  for (;;) {
    auto n = object->Body->Read(buf.data(), buf.size());
    if (!n) return n.error();
    if (*n == 0) break;
    if (want >= 0 && written + static_cast<int64_t>(*n) > want) {
      return LengthMismatch(bucket, key, written + static_cast<int64_t>(*n), want);
    }
    if (Error err = PwriteAll(temp->fd(), buf.data(), *n, written, tempPath)) return err;
    written += static_cast<int64_t>(*n);
  }
  if (want >= 0 && written != want) return LengthMismatch(bucket, key, written, want);

  // The answer names the stored CRC-32 itself; a legacy object names none.
  // What is checked is what the disk holds, not what was meant to be written.
  const std::string stored = storedCrc ? *storedCrc : object->Crc32;
  bool checked = true;
  if (auto expected = ParseStoredCrc(stored)) {
    auto crc = CrcOfFileRange(temp->fd(), tempPath, 0, written);
    if (!crc) return crc.error();
    if (*crc != *expected) return CrcMismatch(bucket, key, *crc, *expected);
  } else if (IsMd5ETag(object->ETag)) {
    auto md5 = Md5OfFile(temp->fd(), tempPath, written);
    if (!md5) return md5.error();
    if (!EqualsIgnoringCase(*md5, object->ETag)) return Md5Mismatch(bucket, key, *md5, object->ETag);
  } else {
    checked = false;
  }

  if (const int err = platform::MoveOnto(tempPath, target); err != 0) return Error::FromErrno("rename", tempPath, err);
  if (!checked && unverified != nullptr) *unverified = true;
  return {};
}

std::string UnverifiedDownload(const std::string& bucket, const std::string& key) {
  return fmt::sprintf("Warning: %s keeps no CRC-32 and its ETag is not an MD5: the bytes downloaded could not be verified\n",
                      MoxLocation(bucket, key));
}

bool IsMd5ETag(const std::string& etag) {
  return etag.size() == 32 && std::all_of(etag.begin(), etag.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

Result<std::string> Md5OfFile(int fd, const std::string& path, int64_t size) {
  std::vector<char> buf(kChunk);
  digest::Md5 md5;
  for (int64_t offset = 0; offset < size;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(size - offset, static_cast<int64_t>(buf.size())));
    auto n = platform::ReadAt(fd, buf.data(), want, offset);
    if (!n) return std::unexpected(Error::FromErrno("read", path, n.error()));
    if (*n == 0) return std::unexpected(Error::EndOfInput());
    md5.Update(buf.data(), *n);
    offset += static_cast<int64_t>(*n);
  }
  return digest::HexEncode(md5.Finish());
}

Error Md5Mismatch(const std::string& bucket, const std::string& key, const std::string& got,
                  const std::string& etag) {
  return Error::Message(fmt::sprintf("the md5 of the data downloaded from %s is %s, but the object's ETag is %s",
                                     MoxLocation(bucket, key), got, etag));
}

Error LengthMismatch(const std::string& bucket, const std::string& key, int64_t got, int64_t size) {
  if (got > size) return Error::Message(fmt::sprintf("%s sent more than its %d bytes", MoxLocation(bucket, key), size));
  return Error::Message(
      fmt::sprintf("the body of %s is short: got %d bytes instead of %d", MoxLocation(bucket, key), got, size));
}

}  // namespace rz::transfer
