/*
 * Computes MD5 fingerprints as hexadecimal text, either of a string in one call or of a byte range
 * of an open file, which is read through one 64 KiB buffer into an incremental digest.
 */
#include "util/md5.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/files.h"
#include "util/digest.h"

namespace rz::util {

std::string StringMd5(std::string_view text) { return digest::Md5Hex(text); }

Result<std::string> GetFileMd5(const File* file, int64_t offset, int64_t size, int origin) {
  if (file == nullptr || !file->is_open()) return std::unexpected(Error::Message("fd is null!"));
  if (const int err = platform::SeekFile(file->fd(), offset, origin); err != 0) {
    return std::unexpected(Error::FromErrno("seek", file->path(), err));
  }
  digest::Md5 md5;
  std::vector<char> buf(64 * 1024);
  // A negative size counts as zero, so the call then only seeks and returns the digest of no
  // bytes.
  int64_t left = std::max<int64_t>(size, 0);
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
    auto n = platform::Read(file->fd(), buf.data(), want);
    if (!n) return std::unexpected(Error::FromErrno("read", file->path(), n.error()));
    // A read of zero bytes means the file ended before size bytes were digested, so the range is
    // never silently shortened.
    if (*n == 0) return std::unexpected(Error::EndOfInput());
    md5.Update(buf.data(), *n);
    left -= static_cast<int64_t>(*n);
  }
  return digest::HexEncode(md5.Finish());
}

}  // namespace rz::util
