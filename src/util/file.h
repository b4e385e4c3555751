// An open file descriptor that closes itself. Move-only; remembers the path so
// errors can name it. Positional reads and writes go straight to fd().
#pragma once

#include <string>
#include <utility>

#include "platform/files.h"
#include "util/error.h"

namespace rz::util {

class File {
 public:
  File() = default;
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // platform::OpenFile; the error reads "open <path>: <reason>".
  static Result<File> Open(const std::string& path, unsigned flags = platform::kOpenRead, unsigned mode = 0644);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  Error Close();

 private:
  int fd_ = -1;
  std::string path_;
};

// The whole content of the regular file at path. Never blocks: a FIFO, device
// or socket there is refused before it is read, as is a folder or a link loop.
// The error is IsNotExist() only when nothing at all is at path; a symbolic
// link to a missing file is something, and an error of its own.
Result<std::string> ReadRegularFile(const std::string& path);

}  // namespace rz::util
