/*
 * Read methods of the stream classes and a helper that reads a stream to its end. The in-memory
 * readers share CopyOut. FileReader reads sequentially, SectionReader by absolute offset, and
 * TeeReader records what passes through.
 */
#include "sdk/http/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace rz::sdk {

namespace {
size_t CopyOut(std::string_view data, size_t& pos, char* buf, size_t size) {
  // pos never exceeds data.size(), so this cannot underflow; at the end n is 0, which marks end of
  // stream.
  size_t n = std::min(size, data.size() - pos);
  std::memcpy(buf, data.data() + pos, n);
  pos += n;
  return n;
}
}  // namespace

Result<size_t> StringReader::Read(char* buf, size_t size) { return CopyOut(data_, pos_, buf, size); }

Result<size_t> ViewReader::Read(char* buf, size_t size) { return CopyOut(data_, pos_, buf, size); }

Result<size_t> FileReader::Read(char* buf, size_t size) {
  // After Close, fd_ is -1, so a read reports an error instead of end of stream.
  if (fd_ < 0) return std::unexpected(Error::FileSystem("read " + path_ + ": file already closed"));
  auto n = platform::Read(fd_, buf, size);
  if (!n) return std::unexpected(Error::FromErrno("read", path_, n.error()));
  return *n;
}

bool FileReader::Rewind() { return fd_ >= 0 && platform::SeekFile(fd_, 0, SEEK_SET) == 0; }

void FileReader::Close() {
  if (fd_ >= 0) {
    platform::CloseFile(fd_);
    fd_ = -1;
  }
}

Result<size_t> SectionReader::Read(char* buf, size_t size) {
  // want is capped at what is left: with offset 100, size 50 and 40 bytes read, at most 10 are
  // asked for.
  if (pos_ >= end_) return 0;
  size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), end_ - pos_));
  auto n = platform::ReadAt(fd_, buf, want, pos_);
  if (!n) return std::unexpected(Error::FromErrno("read", "section", n.error()));
  pos_ += static_cast<int64_t>(*n);
  return *n;
}

Result<size_t> TeeReader::Read(char* buf, size_t size) {
  auto n = source_->Read(buf, size);
  if (n && *n > 0) copy_.append(buf, *n);
  return n;
}

Result<std::string> TeeReader::Drain() {
  char buf[64 * 1024];
  for (;;) {
    auto n = Read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
  }
  return std::move(copy_);
}

Result<std::string> ReadAll(ReadCloser& stream, int64_t limit) {
  std::string out;
  char buf[64 * 1024];
  // With limit >= 0 each read asks only for the remainder, so the result never exceeds limit; a
  // limit of 0 returns empty without reading.
  while (limit < 0 || static_cast<int64_t>(out.size()) < limit) {
    size_t want = sizeof buf;
    if (limit >= 0) want = std::min<size_t>(want, static_cast<size_t>(limit - static_cast<int64_t>(out.size())));
    auto n = stream.Read(buf, want);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

}  // namespace rz::sdk
