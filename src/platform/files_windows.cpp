/*
 * Windows implementation of the file interface. Paths become UTF-16 for the wide system calls.
 * Each opened HANDLE is wrapped as a C runtime descriptor with _open_osfhandle, so callers hold
 * plain ints, and HandleOf recovers the HANDLE for later calls. System error codes pass through
 * ErrnoOf, so every failure reaches callers as an errno value. Status for a path or for an open
 * descriptor comes from one GetFileInformationByHandle query in StatusOfHandle.
 */
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/files.h"
#include "platform/wide.h"

#include <aclapi.h>

namespace rz::platform {

// The errno value closest to a system error code, so that callers word every
// failure the same way on every system.
int ErrnoOf(unsigned long code) {
  // Codes not listed fall to EIO. Bad names, drives and network paths count as ENOENT, so
  // IsNoEntry reads them as nothing being at the path.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME:
      // A name that cannot be resolved through its links maps to ELOOP, the POSIX code for a link
      // loop.
      return ELOOP;
    default:
      return EIO;
  }
}

namespace {

int LastErrno() { return ErrnoOf(::GetLastError()); }

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// 100-nanosecond ticks since 1601 to seconds and nanoseconds since 1970.
void FromFileTime(const FILETIME& ft, int64_t& seconds, int32_t& nanoseconds) {
  constexpr int64_t kTicksTo1970 = 116444736000000000LL;
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) - kTicksTo1970;
  // Division truncates toward zero, so for times before 1970 the remainder is negative and is
  // moved into range. For example, ticks of -15 give 0 and -15, which are corrected to -1 second
  // and 9999985 ticks, that is 999998500 nanoseconds.
  int64_t secs = ticks / 10000000;
  int64_t rest = ticks % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --secs;
  }
  seconds = secs;
  nanoseconds = static_cast<int32_t>(rest * 100);
}

std::expected<FileStatus, int> StatusOfHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (h == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(h, &info)) return std::unexpected(LastErrno());
  FileStatus s;
  // A reparse point is tested first, so a link to a folder reports Link rather than Folder.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    s.type = FileType::Link;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    s.type = FileType::Folder;
  } else if (::GetFileType(h) == FILE_TYPE_DISK) {
    s.type = FileType::Regular;
  }
  s.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  FromFileTime(info.ftLastWriteTime, s.mtimeSeconds, s.mtimeNanoseconds);
  s.device = info.dwVolumeSerialNumber;
  s.fileId = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return s;
}

// Others may read, write, rename and remove a file while it is open here, as
// on other systems.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

std::expected<int, int> OpenFile(const std::string& path, unsigned flags, unsigned mode) {
  DWORD access = GENERIC_READ;
  int crt = _O_BINARY | _O_NOINHERIT;
  // Read-write wins over append, and append over plain write. FILE_READ_ATTRIBUTES lets a
  // write-only descriptor still be queried by StatusOfOpen.
  if (flags & kOpenReadWrite) {
    access = GENERIC_READ | GENERIC_WRITE;
    crt |= _O_RDWR;
  } else if (flags & kOpenAppend) {
    // Appends as one step each, however many writers there are.
    access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    crt |= _O_WRONLY | _O_APPEND;
  } else if (flags & kOpenWrite) {
    access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    crt |= _O_WRONLY;
  } else {
    crt |= _O_RDONLY;
  }
  DWORD disposition = OPEN_EXISTING;
  // Create with exclusive wins over truncate: kOpenCreate|kOpenExclusive|kOpenTruncate gives
  // CREATE_NEW, which fails with EEXIST when a file is there. Truncate without create empties only
  // an existing file.
  if ((flags & kOpenCreate) && (flags & kOpenExclusive)) {
    disposition = CREATE_NEW;
  } else if ((flags & kOpenCreate) && (flags & kOpenTruncate)) {
    disposition = CREATE_ALWAYS;
  } else if (flags & kOpenCreate) {
    disposition = OPEN_ALWAYS;
  } else if (flags & kOpenTruncate) {
    disposition = TRUNCATE_EXISTING;
  }
  // A file created without the owner's write right is read-only here too.
  const DWORD attributes = (mode & 0200) == 0 && (flags & kOpenCreate) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  DWORD extra = 0;
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target, so the check after the
  // open can see it and refuse it with ELOOP, as O_NOFOLLOW would.
  if (flags & kOpenNoFollow) extra |= FILE_FLAG_OPEN_REPARSE_POINT;
  const std::wstring wide = Utf8ToWide(path);
  HANDLE h = ::CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition, attributes | extra, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // Elsewhere a folder opens and then refuses to be read.
    if (code == ERROR_ACCESS_DENIED) {
      const DWORD attrs = ::GetFileAttributesW(wide.c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::unexpected(EISDIR);
    }
    return std::unexpected(ErrnoOf(code));
  }
  if (flags & kOpenNoFollow) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      ::CloseHandle(h);
      return std::unexpected(ELOOP);
    }
  }
  // From here the descriptor owns the handle and _close releases both. If the wrap fails, the
  // handle is still held here and is closed after errno is saved.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), crt);
  if (fd < 0) {
    const int err = errno;
    ::CloseHandle(h);
    return std::unexpected(err);
  }
  return fd;
}

int CloseFile(int fd) { return ::_close(fd) == 0 ? 0 : errno; }

std::expected<size_t, int> Read(int fd, void* buffer, size_t size) {
  DWORD got = 0;
  // ReadFile takes a DWORD count, so one call asks for at most 1 GiB; callers get a short count
  // and ask again, as WriteAll does for writes.
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!::ReadFile(HandleOf(fd), buffer, want, &got, nullptr)) {
    const DWORD code = ::GetLastError();
    // End of file, or a pipe whose writer has closed, reads as 0 bytes, the way read(2) reports
    // it.
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return 0;
    return std::unexpected(ErrnoOf(code));
  }
  return got;
}

std::expected<size_t, int> Write(int fd, const void* data, size_t size) {
  DWORD put = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!::WriteFile(HandleOf(fd), data, want, &put, nullptr)) return std::unexpected(LastErrno());
  return put;
}

int SeekFile(int fd, int64_t offset, int origin) {
  LARGE_INTEGER to;
  to.QuadPart = offset;
  const DWORD method = origin == SEEK_CUR ? FILE_CURRENT : origin == SEEK_END ? FILE_END : FILE_BEGIN;
  return ::SetFilePointerEx(HandleOf(fd), to, nullptr, method) ? 0 : LastErrno();
}

// With an offset of its own each call leaves no shared position to race on.
std::expected<size_t, int> ReadAt(int fd, void* buffer, size_t size, int64_t offset) {
  OVERLAPPED at{};
  // The 64-bit offset is split into 32-bit halves: 4294967312 gives Offset 16 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!::ReadFile(HandleOf(fd), buffer, want, &got, &at)) {
    const DWORD code = ::GetLastError();
    // A read that starts at or past the end reports ERROR_HANDLE_EOF, which is returned as 0
    // bytes, like pread.
    if (code == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(ErrnoOf(code));
  }
  return got;
}

std::expected<size_t, int> WriteAt(int fd, const void* data, size_t size, int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD put = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!::WriteFile(HandleOf(fd), data, want, &put, &at)) return std::unexpected(LastErrno());
  return put;
}

int SyncFile(int fd) {
  const HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  return ::FlushFileBuffers(handle) ? 0 : LastErrno();
}

// A rename with MOVEFILE_WRITE_THROUGH is durable when it returns.
int SyncFolder(const std::string&) { return 0; }

// Only the user running the program keeps a right to the file: the rights it
// would inherit from its folder are dropped.
int RestrictToOwner(int fd) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return LastErrno();
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const bool known = size > 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  ::CloseHandle(token);
  if (!known) return LastErrno();
  EXPLICIT_ACCESSW owner{};
  owner.grfAccessPermissions = FILE_ALL_ACCESS;
  owner.grfAccessMode = SET_ACCESS;
  owner.grfInheritance = NO_INHERITANCE;
  owner.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  owner.Trustee.TrusteeType = TRUSTEE_IS_USER;
  owner.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  PACL acl = nullptr;
  // With no old ACL, the new one holds this single entry. SetEntriesInAclW returns its error code
  // directly instead of through GetLastError.
  if (DWORD rc = ::SetEntriesInAclW(1, &owner, nullptr, &acl); rc != ERROR_SUCCESS) return ErrnoOf(rc);
  // The descriptor may lack the right to change rights; a second handle asks for it.
  HANDLE rights = ::ReOpenFile(HandleOf(fd), WRITE_DAC | READ_CONTROL, kShareAll, 0);
  // PROTECTED_DACL_SECURITY_INFORMATION stops the folder's inheritable rights from applying, so
  // the single owner entry is the whole list.
  DWORD rc = rights == INVALID_HANDLE_VALUE ? ::GetLastError()
                                            : ::SetSecurityInfo(rights, SE_FILE_OBJECT,
                                                                DACL_SECURITY_INFORMATION |
                                                                    PROTECTED_DACL_SECURITY_INFORMATION,
                                                                nullptr, nullptr, acl, nullptr);
  if (rights != INVALID_HANDLE_VALUE) ::CloseHandle(rights);
  ::LocalFree(acl);
  // A volume that keeps no rights (FAT) has none to take away.
  if (rc == ERROR_NOT_SUPPORTED || rc == ERROR_INVALID_FUNCTION) return 0;
  return rc == ERROR_SUCCESS ? 0 : ErrnoOf(rc);
}

std::expected<FileStatus, int> StatusOf(const std::string& path, Follow follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // folders open too
  if (follow == Follow::NotLinks) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  // No access asked for: the status of a file opened elsewhere without sharing is still readable.
  HANDLE h = ::CreateFileW(Utf8ToWide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(LastErrno());
  auto status = StatusOfHandle(h);
  ::CloseHandle(h);
  return status;
}

std::expected<FileStatus, int> StatusOfOpen(int fd) { return StatusOfHandle(HandleOf(fd)); }

int RemoveFile(const std::string& path) {
  return ::DeleteFileW(Utf8ToWide(path).c_str()) ? 0 : LastErrno();
}

int MoveOnto(const std::string& from, const std::string& to) {
  // MOVEFILE_WRITE_THROUGH makes the call return only after the move is on disk, which is why
  // SyncFolder does nothing here.
  return ::MoveFileExW(Utf8ToWide(from).c_str(), Utf8ToWide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : LastErrno();
}

int MakeFolder(const std::string& path) {
  return ::CreateDirectoryW(Utf8ToWide(path).c_str(), nullptr) ? 0 : LastErrno();
}

std::expected<std::vector<std::string>, int> FolderEntries(const std::string& path) {
  std::wstring pattern = Utf8ToWide(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return std::vector<std::string>();  // empty (not even "." listed)
    return std::unexpected(ErrnoOf(code));
  }
  std::vector<std::string> names;
  do {
    const std::wstring_view name = found.cFileName;
    // continue in a do-while jumps to the condition, so FindNextFileW still runs after a skipped
    // entry.
    if (name == L"." || name == L"..") continue;
    names.push_back(WideToUtf8(name));
  } while (::FindNextFileW(h, &found));
  // The loop ends when FindNextFileW fails. Only ERROR_NO_MORE_FILES means the listing is
  // complete; any other code is a failure.
  const DWORD code = ::GetLastError();
  ::FindClose(h);
  if (code != ERROR_NO_MORE_FILES) return std::unexpected(ErrnoOf(code));
  return names;
}

}  // namespace rz::platform
