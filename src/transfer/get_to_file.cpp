#include "transfer/get_to_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>

#include <fmt/printf.h>

#include "util/md5.h"

namespace rz::transfer {

namespace {

constexpr size_t kChunk = 1048576;

class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  Error Open() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd_ < 0 ? Error::FromErrno("open", path_, errno) : Error();
  }
  Error Write(const char* data, size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd_, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return Error::FromErrno("write", path_, errno);
      }
      data += w;
      n -= static_cast<size_t>(w);
    }
    return {};
  }
  Error CloseAndRename(const std::string& target) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Error::FromErrno("close", path_, errno);
    if (::rename(path_.c_str(), target.c_str()) != 0) return Error::FromErrno("rename", path_, errno);
    kept_ = true;
    return {};
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace

Error Crc32Mismatch(const std::string& bucket, const std::string& key, const std::string& stored, uint32_t actual) {
  return Error::Message(fmt::sprintf("CRC-32 of the downloaded mox:/%s/%s is %u, the service stores %s", bucket, key,
                                     actual, stored));
}

Error GetObjectToFile(sdk::mox::moxClientInterface& client, const std::string& bucket, const std::string& key,
                      const std::string& target) {
  auto got = client.GetObject(bucket, key, nullptr, {});
  if (!got) return got.error();
  struct CloseBody {
    sdk::Stream body;
    ~CloseBody() {
      if (body) body->Close();
    }
  } body{got->Body};

  const std::filesystem::path t(target);
  // One name per target, so a crashed run's leftover is reused, not multiplied.
  TempFile temp((t.parent_path() / (".rirazo.get." + util::StringMd5(target))).string());
  if (Error err = temp.Open()) return err;

  const int64_t want = got->BodyLength;
  int64_t written = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  std::string buf(kChunk, '\0');
  for (;;) {
    size_t ask = kChunk;
    if (want >= 0) {
      if (written >= want) break;
      ask = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kChunk), want - written));
    }
    auto n = body.body->Read(buf.data(), ask);
    if (!n) return n.error();
    if (*n == 0) break;
    if (Error err = temp.Write(buf.data(), *n)) return err;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(*n));
    written += static_cast<int64_t>(*n);
  }
  if (want >= 0 && written != want) {
    return Error::Message(fmt::sprintf("the body of mox:/%s/%s ended after %d of %d bytes", bucket, key, written,
                                       want));
  }
  if (!got->Crc32.empty() && got->Crc32 != std::to_string(static_cast<uint32_t>(crc))) {
    return Crc32Mismatch(bucket, key, got->Crc32, static_cast<uint32_t>(crc));
  }
  return temp.CloseAndRename(target);
}

}  // namespace rz::transfer
