#include "util/file.h"

#include <cerrno>

namespace rz::util {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() { Close(); }

Result<File> File::Open(const std::string& path, unsigned flags, unsigned mode) {
  auto fd = platform::OpenFile(path, flags, mode);
  if (!fd) return std::unexpected(Error::FromErrno("open", path, fd.error()));
  return File(*fd, path);
}

Error File::Close() {
  if (fd_ < 0) return {};
  // After close(2) fails the descriptor is gone anyway; never retry it.
  if (const int err = platform::CloseFile(std::exchange(fd_, -1)); err != 0) return Error::FromErrno("close", path_, err);
  return {};
}

namespace {

// Refuses whatever is not a regular file.
Error RequireRegular(const platform::FileStatus& st, const std::string& path) {
  if (st.type == platform::FileType::Regular) return {};
  if (st.type == platform::FileType::Folder) return Error::FromErrno("open", path, EISDIR);
  return Error::FileSystem("open " + path + ": not a regular file");
}

}  // namespace

Result<std::string> ReadRegularFile(const std::string& path) {
  // Looked at before opening, so that no device or FIFO is ever opened.
  auto st = platform::StatusOf(path, platform::Follow::Links);
  if (!st) {
    if (platform::IsNoEntry(st.error()) && platform::StatusOf(path, platform::Follow::NotLinks)) {
      return std::unexpected(Error::FileSystem("open " + path + ": symbolic link to a missing file"));
    }
    return std::unexpected(Error::FromErrno("open", path, st.error()));
  }
  if (Error err = RequireRegular(*st, path)) return std::unexpected(err);

  // Not waiting on open, and the second look, keep a FIFO swapped in meanwhile from
  // blocking the open or the reads.
  auto file = File::Open(path, platform::kOpenRead | platform::kOpenNonBlock);
  if (!file) return std::unexpected(file.error());
  st = platform::StatusOfOpen(file->fd());
  if (!st) return std::unexpected(Error::FromErrno("open", path, st.error()));
  if (Error err = RequireRegular(*st, path)) return std::unexpected(err);

  std::string content;
  char buf[8192];
  for (;;) {
    auto n = platform::Read(file->fd(), buf, sizeof buf);
    if (!n) return std::unexpected(Error::FromErrno("read", path, n.error()));
    if (*n == 0) break;
    content.append(buf, *n);
  }
  return content;
}

}  // namespace rz::util
