#include "util/md5.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "util/digest.h"

namespace rz::util {

std::string StringMd5(std::string_view text) { return digest::Md5Hex(text); }

Result<std::string> GetFileMd5(const File* file, int64_t offset, int64_t size, int origin) {
  if (file == nullptr || !file->is_open()) return std::unexpected(Error::Message("fd is null!"));
  if (::lseek(file->fd(), static_cast<off_t>(offset), origin) < 0) {
    return std::unexpected(Error::FromErrno("seek", file->path(), errno));
  }
  digest::Md5 md5;
  std::vector<char> buf(64 * 1024);
  int64_t left = std::max<int64_t>(size, 0);
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
    const ssize_t n = ::read(file->fd(), buf.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::FromErrno("read", file->path(), errno));
    }
    if (n == 0) return std::unexpected(Error::EndOfInput());
    md5.Update(buf.data(), static_cast<size_t>(n));
    left -= n;
  }
  return digest::HexEncode(md5.Finish());
}

}  // namespace rz::util
