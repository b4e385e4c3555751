#include "util/file.h"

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

}  // namespace rz::util
