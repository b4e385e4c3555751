/*
 * POSIX implementation of the file interface, where each call maps almost directly onto its system
 * call and a failure comes back as the errno it left. PosixFlags turns the portable OpenFlags into
 * open(2) flags. FromStat turns a struct stat into a FileStatus and is shared by StatusOf and
 * StatusOfOpen. Calls that a signal can interrupt (open, read, write, pread, pwrite, fdatasync,
 * fsync) are repeated on EINTR, so callers never see it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/files.h"

namespace rz::platform {

namespace {

int PosixFlags(unsigned flags) {
  // Set on every open: the descriptor is closed across exec, and a terminal opened here never
  // becomes the controlling one.
  int f = O_CLOEXEC | O_NOCTTY;
  // Read-write is tested first, so a caller passing both kOpenWrite and kOpenReadWrite gets
  // O_RDWR; with neither flag the file opens read-only.
  if (flags & kOpenReadWrite) {
    f |= O_RDWR;
  } else if (flags & kOpenWrite) {
    f |= O_WRONLY;
  } else {
    f |= O_RDONLY;
  }
  if (flags & kOpenCreate) f |= O_CREAT;
  if (flags & kOpenTruncate) f |= O_TRUNC;
  if (flags & kOpenExclusive) f |= O_EXCL;
  if (flags & kOpenAppend) f |= O_APPEND;
  if (flags & kOpenNoFollow) f |= O_NOFOLLOW;
  if (flags & kOpenNonBlock) f |= O_NONBLOCK;
  return f;
}

FileStatus FromStat(const struct stat& st) {
  FileStatus s;
  if (S_ISREG(st.st_mode)) {
    s.type = FileType::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    s.type = FileType::Folder;
  } else if (S_ISLNK(st.st_mode)) {
    s.type = FileType::Link;
  }
  s.size = static_cast<int64_t>(st.st_size);
  s.mtimeSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  s.mtimeNanoseconds = static_cast<int32_t>(st.st_mtim.tv_nsec);
  s.device = static_cast<uint64_t>(st.st_dev);
  s.fileId = static_cast<uint64_t>(st.st_ino);
  return s;
}

// Reads errno only when rc is non-zero, so it has to be called straight after the system call,
// before anything else can change errno.
int Errno(int rc) { return rc == 0 ? 0 : errno; }

}  // namespace

std::expected<int, int> OpenFile(const std::string& path, unsigned flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), PosixFlags(flags), static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  return fd;
}

int CloseFile(int fd) { return Errno(::close(fd)); }

std::expected<size_t, int> Read(int fd, void* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<size_t, int> Write(int fd, const void* data, size_t size) {
  for (;;) {
    const ssize_t n = ::write(fd, data, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

int SeekFile(int fd, int64_t offset, int origin) {
  return ::lseek(fd, static_cast<off_t>(offset), origin) < 0 ? errno : 0;
}

std::expected<size_t, int> ReadAt(int fd, void* buffer, size_t size, int64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<size_t, int> WriteAt(int fd, const void* data, size_t size, int64_t offset) {
  for (;;) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

int SyncFile(int fd) {
  int rc;
  // fdatasync flushes the data and whatever metadata is needed to read it back, such as the
  // length, but may leave the times unwritten.
  while ((rc = ::fdatasync(fd)) != 0 && errno == EINTR) {
  }
  return Errno(rc);
}

int SyncFolder(const std::string& path) {
  // A folder is synced through a descriptor of its own; O_DIRECTORY makes the open fail with
  // ENOTDIR when path is not a folder.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc;
  while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  // The fsync result is taken before close, whose own failure would otherwise replace errno; an
  // error from this close is not reported.
  const int err = Errno(rc);
  ::close(fd);
  return err;
}

int RestrictToOwner(int fd) { return Errno(::fchmod(fd, 0600)); }

std::expected<FileStatus, int> StatusOf(const std::string& path, Follow follow) {
  struct stat st{};
  const int rc = follow == Follow::Links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::unexpected(errno);
  return FromStat(st);
}

std::expected<FileStatus, int> StatusOfOpen(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  return FromStat(st);
}

int RemoveFile(const std::string& path) { return Errno(::unlink(path.c_str())); }

int MoveOnto(const std::string& from, const std::string& to) { return Errno(::rename(from.c_str(), to.c_str())); }

int MakeFolder(const std::string& path) { return Errno(::mkdir(path.c_str(), 0777)); }

std::expected<std::vector<std::string>, int> FolderEntries(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) return std::unexpected(errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure, and clearing errno first is the only
    // way to tell the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(errno);
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
}

}  // namespace rz::platform
