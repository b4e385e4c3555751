#include "transfer/get_to_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <zlib.h>

#include "moxcmd/handler.h"
#include "transfer/breakpoint_record.h"
#include "transfer/routine_support.h"
#include "util/file.h"
#include "util/log.h"
#include "util/md5.h"

namespace rz::transfer {

namespace {

constexpr size_t kChunk = 1048576;

// Removes the temporary file on every way out that did not rename it.
struct TempFile {
  std::string path;
  bool keep = false;
  ~TempFile() {
    if (!keep) ::unlink(path.c_str());
  }
};

}  // namespace

std::optional<uint32_t> ParseStoredCrc(const std::string& text) {
  uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

Error CrcMismatch(const std::string& bucket, const std::string& key, uint32_t got, uint32_t stored) {
  return Error::Message(fmt::sprintf("the crc32 of the data downloaded from %s is %d, but the object's crc32 is %d",
                                     MoxLocation(bucket, key), got, stored));
}

std::string OneRequestTempPath(const std::string& bucket, const std::string& key, const std::string& target) {
  const std::string id = util::StringMd5(MoxLocation(bucket, key) + "_" + target);
  return (std::filesystem::path(target).parent_path() / TempFileName(id)).string();
}

Error GetObjectToFile(sdk::mox::moxClientInterface& client, const std::string& bucket, const std::string& key,
                      const std::string& target, const std::optional<std::string>& storedCrc) {
  auto object = client.GetObject(bucket, key, nullptr, {});
  if (!object) return object.error();
  struct CloseBody {
    sdk::Stream body;
    ~CloseBody() {
      if (body) body->Close();
    }
  } closer{object->Body};
  // Without a length the body may have been decoded in transit (gzip); then
  // neither the stored length nor the stored CRC-32 describes these bytes.
  const int64_t want = object->BodyLength;
  const bool checkable = want >= 0;

  TempFile temp{OneRequestTempPath(bucket, key, target)};
  auto file = util::File::Open(temp.path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!file) return file.error();

  std::vector<char> buf(kChunk);
  uLong crc = crc32(0L, Z_NULL, 0);
  int64_t written = 0;
  for (;;) {
    auto n = object->Body->Read(buf.data(), buf.size());
    if (!n) return n.error();
    if (*n == 0) break;
    if (checkable && written + static_cast<int64_t>(*n) > want) {
      return Error::Message(fmt::sprintf("%s sent more than its %d bytes", MoxLocation(bucket, key), want));
    }
    if (Error err = PwriteAll(file->fd(), buf.data(), *n, written, temp.path)) return err;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(*n));
    written += static_cast<int64_t>(*n);
  }
  if (checkable && written != want) {
    return Error::Message(
        fmt::sprintf("the body of %s is short: got %d bytes instead of %d", MoxLocation(bucket, key), written, want));
  }

  std::string stored;
  if (!checkable) {
    RZ_DEBUGF("%s came without a length, its crc32 is not checked", MoxLocation(bucket, key));
  } else {
    // The answer names the stored CRC-32 itself; a legacy object names none.
    stored = storedCrc ? *storedCrc : object->Crc32;
  }
  if (auto expected = ParseStoredCrc(stored); expected && *expected != static_cast<uint32_t>(crc)) {
    return CrcMismatch(bucket, key, static_cast<uint32_t>(crc), *expected);
  }

  if (Error err = file->Close()) return err;
  if (::rename(temp.path.c_str(), target.c_str()) != 0) return Error::FromErrno("rename", temp.path, errno);
  temp.keep = true;
  return {};
}

}  // namespace rz::transfer
