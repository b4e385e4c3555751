#include "platform/platform.h"

#include "platform/files.h"
#include "platform/wide.h"

#include <fcntl.h>
#include <io.h>
#include <userenv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace rz::platform {

namespace {

std::string LastErrorText() { return SystemErrorText(::GetLastError()); }

}  // namespace

std::expected<std::string, std::string> HomeDir() {
  if (auto home = WideEnvironmentVariable(L"USERPROFILE"); home && !home->empty()) return WideToUtf8(*home);
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return std::unexpected("user: home folder unknown: " + LastErrorText());
  }
  DWORD size = 0;
  ::GetUserProfileDirectoryW(token, nullptr, &size);
  std::wstring buf(size > 0 ? size : 1, L'\0');
  const bool ok = ::GetUserProfileDirectoryW(token, buf.data(), &size) != 0;
  const std::string why = ok ? std::string() : LastErrorText();
  ::CloseHandle(token);
  if (!ok) return std::unexpected("user: home folder unknown: " + why);
  buf.resize(std::wcslen(buf.c_str()));
  return WideToUtf8(buf);
}

std::expected<std::string, std::string> CurrentDir() {
  for (DWORD size = MAX_PATH;;) {
    std::wstring buf(size, L'\0');
    const DWORD n = ::GetCurrentDirectoryW(size, buf.data());
    if (n == 0) return std::unexpected("getwd: " + LastErrorText());
    // Too small: n is the size needed, counting the terminating zero.
    if (n >= size) {
      size = n;
      continue;
    }
    buf.resize(n);
    return WideToUtf8(buf);
  }
}

char* AllocateLargeBuffer(size_t size) {
  return static_cast<char*>(::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

void FreeLargeBuffer(char* buffer, size_t) {
  if (buffer != nullptr) ::VirtualFree(buffer, 0, MEM_RELEASE);
}

EntryKind EntryKindOf(const std::string& path) {
  const DWORD attrs = ::GetFileAttributesW(Utf8ToWide(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    return IsNoEntry(ErrnoOf(::GetLastError())) ? EntryKind::Missing : EntryKind::Unreadable;
  }
  // Symbolic links and junctions alike: the link itself, not where it leads.
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::Link;
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Folder;
  return EntryKind::Other;
}

}  // namespace rz::platform

namespace rz::platform {

namespace {

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// The volume and file index of an open file: what st_dev and st_ino are elsewhere.
bool FileIdentity(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  return h != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(h, &info) != 0;
}

bool SameFile(int fd, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION open{}, named{};
  if (!FileIdentity(HandleOf(fd), open)) return false;
  HANDLE h = ::CreateFileW(Utf8ToWide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = FileIdentity(h, named);
  ::CloseHandle(h);
  return ok && open.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
         open.nFileIndexHigh == named.nFileIndexHigh && open.nFileIndexLow == named.nFileIndexLow;
}

}  // namespace

// The descriptor is a C runtime one over a handle that allows deleting the
// file while it is open, so that RemoveAndUnlock can remove it before closing.
FileLockAttempt TryLockFile(const std::string& path, unsigned) {
  FileLockAttempt attempt;
  const std::wstring wide = Utf8ToWide(path);
  for (int pass = 0; pass < 8; ++pass) {
    // Not inherited by child processes (like O_CLOEXEC); a link is opened as
    // itself and then refused (like O_NOFOLLOW).
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD err = ::GetLastError();
      // A file its holder is removing refuses to open until the holder closes it.
      if (err == ERROR_ACCESS_DENIED && pass + 1 < 8) {
        ::Sleep(10);
        continue;
      }
      attempt.error = "open " + path + ": " + SystemErrorText(err);
      return attempt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (FileIdentity(h, info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      ::CloseHandle(h);
      attempt.error = "open " + path + ": the file is a link";
      return attempt;
    }
    OVERLAPPED whole{};
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
      const DWORD err = ::GetLastError();
      ::CloseHandle(h);
      if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) {
        attempt.busy = true;
      } else {
        attempt.error = "lock " + path + ": " + SystemErrorText(err);
      }
      return attempt;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
      ::CloseHandle(h);
      attempt.error = "open " + path + ": " + std::strerror(errno);
      return attempt;
    }
    if (SameFile(fd, path)) {
      attempt.fd = fd;
      return attempt;
    }
    ::_close(fd);
  }
  attempt.busy = true;
  return attempt;
}

void RemoveAndUnlock(int fd, const std::string& path) {
  if (fd < 0) return;
  // Removed through the open handle: it can only be the locked file, even if
  // path names another one by now.
  (void)path;
  FILE_DISPOSITION_INFO remove{};
  remove.DeleteFile = TRUE;
  ::SetFileInformationByHandle(HandleOf(fd), FileDispositionInfo, &remove, sizeof remove);
  ::_close(fd);
}

void Unlock(int fd) {
  if (fd >= 0) ::_close(fd);
}

}  // namespace rz::platform

namespace rz::platform {

std::string TruncateFile(int fd, long long size) {
  const errno_t rc = ::_chsize_s(fd, size);
  return rc == 0 ? std::string() : std::string("truncate: ") + std::strerror(rc);
}

}  // namespace rz::platform

namespace rz::platform {

std::optional<std::string> EnvironmentVariable(const std::string& name) {
  auto value = WideEnvironmentVariable(Utf8ToWide(name).c_str());
  if (!value) return std::nullopt;
  return WideToUtf8(*value);
}

}  // namespace rz::platform
