// What differs between operating systems, in one place: the path separator,
// the home folder, the names of this system and processor for the user agent, and
// how large long-lived buffers are backed.
// Everything else in the program stays portable by going through here.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

namespace rz::platform {

// The separator of local paths on this system ("/" here, "\\" on Windows).
const std::string& PathSeparator();

// The home folder of the user running the program: $HOME when it is set and
// not empty, else the user database's entry (as Unix tools do). On Windows:
// %USERPROFILE% when it is set and not empty, else the profile folder the
// system keeps for the user of the process.
std::expected<std::string, std::string> HomeDir();

// The current folder.
std::expected<std::string, std::string> CurrentDir();

// Operating system and processor names as they appear in the user agent
// ("linux", "amd64"; "windows", "amd64" on the Windows build).
std::string OsName();
std::string ArchName();

// Memory for a large buffer that is filled again and again: where the system
// allows, backed by huge pages, so that first filling it costs few page faults.
// Not initialised. Null when no memory is left. Free with FreeLargeBuffer(p, size).
char* AllocateLargeBuffer(size_t size);
void FreeLargeBuffer(char* buffer, size_t size);

// What the entry at path is, the final link itself rather than its target.
// Missing is what IsNoEntry (platform/files.h) calls nothing there; a parent
// that is not a folder is Unreadable.
enum class EntryKind { Missing, Link, Folder, Other, Unreadable };
EntryKind EntryKindOf(const std::string& path);

}  // namespace rz::platform

namespace rz::platform {

// An exclusive lock on a file, held through an open descriptor of it. The
// system drops it when the descriptor is closed or the process ends however it
// ends, so a lock is never left behind by a crash or a kill.
struct FileLockAttempt {
  int fd = -1;        // open read-write on the locked file; -1 when not locked
  bool busy = false;  // another open descriptor (another process) holds the lock
  std::string error;  // why the file could not be opened or locked
};

// Opens path (creating it with mode when missing, never emptying it) and locks
// it without waiting. The lock held is always the one of the file now at path:
// a file renamed or removed by its last holder meanwhile is let go and path is
// opened again. A link at path is refused. On Windows mode is not used (the
// new file takes its folder's permissions) and fd is a C runtime descriptor
// over a handle that lets the file be removed while open.
FileLockAttempt TryLockFile(const std::string& path, unsigned mode);

// Removes path when it is still the locked file, then closes fd (dropping the
// lock); whoever locks path next gets a file of its own. On Windows the file
// is removed through fd itself, so it can only be the locked one.
void RemoveAndUnlock(int fd, const std::string& path);

// Closes fd, dropping the lock and keeping the file.
void Unlock(int fd);

}  // namespace rz::platform

namespace rz::platform {

// Cuts or extends the open file fd to size bytes; the error text, or empty.
std::string TruncateFile(int fd, long long size);

}  // namespace rz::platform

namespace rz::platform {

// The value of the process's environment variable name, or nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const std::string& name);

}  // namespace rz::platform
