/*
 * POSIX-based local path helpers: the upload key for a local file, splitting a path, lstat
 * metadata, a streamed CRC-32, and checking and joining an object key below a folder.
 * joinKeyBelowFolder refuses any key that isSafeRelativeKey rejects, and FileHandle closes the
 * descriptor on every return from the CRC read.
 */
#include "moxcmd/local_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "moxcmd/text_util.h"
#include "util/digest.h"
#include "util/fs.h"

namespace rz::moxcmd {

namespace {

// Owns one descriptor; a negative value (a failed open) is never closed.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string getFinalObjectKeyFromLocalPath(std::string_view localRoot, std::string_view filePath,
                                           std::string_view dstKey, bool srcIsDir) {
  const std::string& sep = util::OsPathSeparator();
  if (srcIsDir) {
    std::string_view rel = filePath;
    // localRoot is stripped only when filePath starts with it, then one leading separator: root
    // "/data", file "/data/a/b.txt", dstKey "up/" gives "up/a/b.txt".
    if (rel.starts_with(localRoot)) rel.remove_prefix(localRoot.size());
    if (rel.starts_with(sep)) rel.remove_prefix(sep.size());
    return std::string(dstKey) + text::ReplaceAll(rel, sep, "/");
  }
  // The last segment is the file name: "/x/y.txt" gives "y.txt".
  const std::string name(text::Split(filePath, sep).back());
  if (dstKey.empty()) return name;
  if (dstKey.ends_with('/')) return std::string(dstKey) + name;
  return std::string(dstKey);
}

// Blank segments are skipped and a leading separator is kept: "  /a//b/c.txt " gives ("/a/b",
// "c.txt").
std::pair<std::string, std::string> splitPathAndFile(std::string_view path) {
  const std::string& sep = util::OsPathSeparator();
  const std::string_view trimmed = text::TrimSpace(path);
  const auto parts = text::Split(trimmed, sep);
  std::string dir;
  if (parts.size() > 1) {
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      if (text::IsBlank(parts[i])) continue;
      if (!dir.empty()) dir += sep;
      dir.append(parts[i]);
    }
    if (trimmed.starts_with(sep)) dir.insert(0, sep);
  }
  return {dir, std::string(parts.back())};
}

Result<fileDetail> getFileMate(const std::string& path, const conf::NowSecondsFunc& now) {
  struct stat st {};
  // lstat, so a symbolic link is described itself rather than its target.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(Error::FromErrno("lstat", path, errno));
  fileDetail detail;
  detail.path = path;
  detail.realPath = path;
  detail.size = st.st_size;
  // Only whole seconds of the modification time are kept.
  detail.mtime = st.st_mtim.tv_sec;
  detail.gtime = now();
  detail.isDir = S_ISDIR(st.st_mode);
  return detail;
}

Result<std::string> getCrc32OfLocalFile(const std::string& path) {
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(Error::FromErrno("open", path, errno));
  // Each chunk continues from the previous value, so the result equals one pass over the whole
  // content.
  uint32_t crc = 0;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      // A read interrupted by a signal is simply retried.
      if (errno == EINTR) continue;
      return std::unexpected(Error::FromErrno("read", path, errno));
    }
    if (got == 0) break;
    crc = digest::Crc32Bytes(buffer, static_cast<size_t>(got), crc);
  }
  return std::to_string(crc);
}

bool isSafeRelativeKey(std::string_view relKey) {
  if (relKey.find('\0') != std::string_view::npos) return false;
  // Both separators are refused at the start, whatever the local one is.
  if (relKey.starts_with('/') || relKey.starts_with('\\')) return false;
  // "C:" at the start names a drive where paths have them.
  if (util::OsPathSeparator() == "\\" && relKey.size() >= 2 && relKey[1] == ':' &&
      ((relKey[0] >= 'a' && relKey[0] <= 'z') || (relKey[0] >= 'A' && relKey[0] <= 'Z'))) {
    return false;
  }
  size_t start = 0;
  // The loop runs while start <= size, so a trailing empty segment is visited too; "a/../b" fails
  // at "..", while "a..b" passes.
  while (start <= relKey.size()) {
    size_t end = relKey.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relKey.size();
    if (relKey.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

Result<std::string> joinKeyBelowFolder(const std::string& folder, std::string_view relKey) {
  if (!isSafeRelativeKey(relKey)) {
    // The key may hold a NUL byte; show it escaped rather than cut short.
    std::string shown;
    for (char c : relKey) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return std::unexpected(Error::Message("object key " + shown + " would lead outside " + folder));
  }
  const std::string& sep = util::OsPathSeparator();
  std::string path = folder;
  // A folder already ending in the separator is not given a second one.
  if (!path.ends_with(sep)) path += sep;
  path.append(relKey);
  return path;
}

bool ErrIsNotExist(const Error& err) { return err.IsNotExist(); }

}  // namespace rz::moxcmd
