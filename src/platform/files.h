// Files and folders through one interface on every system. Descriptors are the
// C runtime's ints everywhere (on Windows, opened in binary mode and not
// inherited by child programs); paths are UTF-8 (on Windows they go to the
// system as UTF-16). Failures are errno values, so that callers can word them
// with the system's own text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace rz::platform {

// Whether a call's errno says that nothing is at the path: "no such file or
// directory" only. A parent that is not a folder (ENOTDIR) is a failure of its
// own. The one reading of "does not exist" in the program: Error::IsNotExist
// and EntryKind::Missing both go by it.
bool IsNoEntry(int err);

// How to open a file: one access mode, plus any of the others.
enum OpenFlags : unsigned {
  kOpenRead = 0,
  kOpenWrite = 1u << 0,
  kOpenReadWrite = 1u << 1,
  kOpenCreate = 1u << 2,     // create it when missing (with the mode given)
  kOpenTruncate = 1u << 3,   // empty it
  kOpenExclusive = 1u << 4,  // with kOpenCreate: fail when anything is there already
  kOpenAppend = 1u << 5,     // every write goes to the end
  kOpenNoFollow = 1u << 6,   // fail when the final component is a symbolic link
  kOpenNonBlock = 1u << 7,   // a FIFO swapped in cannot block the open or the reads
};

// A descriptor of the file at path; never a controlling terminal, never
// inherited by programs started later. The mode applies to a file created.
std::expected<int, int> OpenFile(const std::string& path, unsigned flags, unsigned mode = 0644);
// Closes fd once, whatever happens (never retried).
int CloseFile(int fd);

// Reads or writes at the descriptor's own position; interrupted calls are resumed.
std::expected<size_t, int> Read(int fd, void* buffer, size_t size);
std::expected<size_t, int> Write(int fd, const void* data, size_t size);
// Writes all of data, however many calls that takes: 0, or the error.
int WriteAll(int fd, const void* data, size_t size);
// Moves the descriptor's own position to offset from origin (SEEK_SET,
// SEEK_CUR or SEEK_END of <cstdio>).
int SeekFile(int fd, int64_t offset, int origin);
// Reads or writes at offset without moving any position, so that several
// threads can share one descriptor. A short count is not an error.
std::expected<size_t, int> ReadAt(int fd, void* buffer, size_t size, int64_t offset);
std::expected<size_t, int> WriteAt(int fd, const void* data, size_t size, int64_t offset);

// Sends what was written to fd down to the storage device, so that it survives
// a crash of the machine: the data and the length, not necessarily the times.
int SyncFile(int fd);
// Makes the names in the folder at path (a file renamed into it) durable; where
// the system does that with the rename itself, nothing.
int SyncFolder(const std::string& path);

// Only the owner may read or write the open file (0600); where the system has no
// such modes, the file keeps what a file created by this user gets.
int RestrictToOwner(int fd);

enum class FileType { Regular, Folder, Link, Other };

struct FileStatus {
  FileType type = FileType::Other;
  int64_t size = 0;
  int64_t mtimeSeconds = 0;      // last change of the content, UTC seconds
  int32_t mtimeNanoseconds = 0;  // where the system keeps them
  // Names the file within the machine: two paths with the same pair lead to
  // the same file or folder.
  uint64_t device = 0;
  uint64_t fileId = 0;
};

// The status of what is at path: of the final link itself when follow is
// false, of what it leads to when true.
enum class Follow { Links, NotLinks };
std::expected<FileStatus, int> StatusOf(const std::string& path, Follow follow);
std::expected<FileStatus, int> StatusOfOpen(int fd);

// Removes the file (or link) at path.
int RemoveFile(const std::string& path);
// Moves from onto to, replacing a file there, in one step where the system allows.
int MoveOnto(const std::string& from, const std::string& to);
// Creates one folder (its parent must exist).
int MakeFolder(const std::string& path);
// The names in a folder, without "." and "..", in no particular order.
std::expected<std::vector<std::string>, int> FolderEntries(const std::string& path);

}  // namespace rz::platform
