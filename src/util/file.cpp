#include "util/file.h"

#include <sys/stat.h>
#include <unistd.h>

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

Result<File> File::Open(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(Error::FromErrno("open", path, errno));
  return File(fd, path);
}

Error File::Close() {
  if (fd_ < 0) return {};
  // After close(2) fails the descriptor is gone anyway; never retry it.
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0) return Error::FromErrno("close", path_, errno);
  return {};
}

namespace {

// Refuses whatever is not a regular file.
Error RequireRegular(const struct stat& st, const std::string& path) {
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return Error::FromErrno("open", path, EISDIR);
  return Error::FileSystem("open " + path + ": not a regular file");
}

}  // namespace

Result<std::string> ReadRegularFile(const std::string& path) {
  // Looked at before opening, so that no device or FIFO is ever opened.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    struct stat link{};
    if (err == ENOENT && ::lstat(path.c_str(), &link) == 0) {
      return std::unexpected(Error::FileSystem("open " + path + ": symbolic link to a missing file"));
    }
    return std::unexpected(Error::FromErrno("open", path, err));
  }
  if (Error err = RequireRegular(st, path)) return std::unexpected(err);

  // O_NONBLOCK and the second look keep a FIFO swapped in meanwhile from
  // blocking the open or the reads.
  auto file = File::Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file) return std::unexpected(file.error());
  if (::fstat(file->fd(), &st) != 0) return std::unexpected(Error::FromErrno("open", path, errno));
  if (Error err = RequireRegular(st, path)) return std::unexpected(err);

  std::string content;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(file->fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::FromErrno("read", path, errno));
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  return content;
}

}  // namespace rz::util
