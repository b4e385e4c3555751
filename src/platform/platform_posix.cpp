/*
 * Implements the platform layer for POSIX systems: home and current folders, large buffers, entry
 * kinds, file locks, truncation and environment lookup. A lock is an flock lock on a descriptor
 * opened without following a final link. SameFile compares the device and inode behind the
 * descriptor with those of whatever path names now. TryLockFile uses it to retry after a holder
 * replaced the file, and RemoveAndUnlock uses it to unlink only the file it holds.
 */
#include "platform/platform.h"

#include "platform/files.h"

#include <pwd.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace rz::platform {

std::expected<std::string, std::string> HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home);
  }
  // sysconf gives -1 when the system sets no limit; 16384 bytes are used then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
  // rc is nonzero on a lookup error; found stays null when the uid has no entry, and the message
  // then carries no system text.
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr) {
    return std::unexpected(std::string("user: unknown userid ") + std::to_string(getuid()) +
                           (rc != 0 ? std::string(": ") + std::strerror(rc) : std::string()));
  }
  return std::string(found->pw_dir);
}

std::expected<std::string, std::string> CurrentDir() {
  std::vector<char> buf(4096);
  // getcwd fails with ERANGE when the buffer is too short, so the buffer grows 4096, 8192, 16384
  // until the path fits; any other error ends the call.
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return std::unexpected(std::string("getwd: ") + std::strerror(errno));
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

char* AllocateLargeBuffer(size_t size) {
#if defined(__linux__)
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  ::madvise(p, size, MADV_HUGEPAGE);  // a hint; without it the buffer still works
  return static_cast<char*>(p);
#else
  return new (std::nothrow) char[size];
#endif
}

void FreeLargeBuffer(char* buffer, size_t size) {
  if (buffer == nullptr) return;
#if defined(__linux__)
  ::munmap(buffer, size);
#else
  (void)size;
  delete[] buffer;
#endif
}

EntryKind EntryKindOf(const std::string& path) {
  struct stat st{};
  // lstat does not follow a final link, so a link is reported as itself.
  if (::lstat(path.c_str(), &st) != 0) {
    return IsNoEntry(errno) ? EntryKind::Missing : EntryKind::Unreadable;
  }
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  return EntryKind::Other;
}

}  // namespace rz::platform

namespace rz::platform {

namespace {

bool SameFile(int fd, const std::string& path) {
  struct stat open {}, named {};
  if (::fstat(fd, &open) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace

FileLockAttempt TryLockFile(const std::string& path, unsigned mode) {
  FileLockAttempt attempt;
  // Each pass loses only to a holder that replaced the file, so a few suffice.
  for (int pass = 0; pass < 8; ++pass) {
    // O_NOFOLLOW refuses a link at path, O_CREAT without O_TRUNC never empties an existing file,
    // and O_CLOEXEC keeps the descriptor out of started programs.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (fd < 0) {
      attempt.error = "open " + path + ": " + std::strerror(errno);
      return attempt;
    }
    int rc = 0;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) {
        attempt.busy = true;
      } else {
        attempt.error = "lock " + path + ": " + std::strerror(err);
      }
      return attempt;
    }
    // The previous holder may have unlinked or replaced the file between open and flock; the lock
    // is kept only if path still names the locked file.
    if (SameFile(fd, path)) {
      attempt.fd = fd;
      return attempt;
    }
    ::close(fd);
  }
  // All eight passes lost to a replaced file: reported as busy.
  attempt.busy = true;
  return attempt;
}

void RemoveAndUnlock(int fd, const std::string& path) {
  if (fd < 0) return;
  if (SameFile(fd, path)) ::unlink(path.c_str());
  ::close(fd);
}

void Unlock(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace rz::platform

namespace rz::platform {

std::string TruncateFile(int fd, long long size) {
  int rc = 0;
  while ((rc = ::ftruncate(fd, static_cast<off_t>(size))) != 0 && errno == EINTR) {
  }
  return rc == 0 ? std::string() : std::string("truncate: ") + std::strerror(errno);
}

}  // namespace rz::platform

namespace rz::platform {

std::optional<std::string> EnvironmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace rz::platform
