#include "util/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "util/random.h"

namespace rz::util {

const std::string& OsPathSeparator() { return platform::PathSeparator(); }

bool DoesPathExist(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool DoesFileExist(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DoesDirExist(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsDirWritable(const std::string& path) {
  if (!DoesDirExist(path)) return false;
  const std::string& sep = OsPathSeparator();
  const std::string probe = path + (path.ends_with(sep) ? "" : sep) + GetRandomString(20);
  // Exclusive and private: never follows or clobbers something already there.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

bool IsFileWritable(const std::string& path) {
  if (!DoesFileExist(path)) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

Result<int64_t> GetSizeOfFile(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(Error::FromErrno("lstat", path, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(Error::Message("Can't get size of directory"));
  return static_cast<int64_t>(st.st_size);
}

Result<std::vector<std::string>> ReadSortedDirNames(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
  if (!handle) return std::unexpected(Error::FromErrno("open", dir, errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(Error::FromErrno("readdirent", dir, errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  sortFileNamsWithMoxPathSeparator(dir, names);
  return names;
}

void sortFileNamsWithMoxPathSeparator(const std::string& dir, std::vector<std::string>& names) {
  const char sep = OsPathSeparator()[0];
  if (sep != '/') {
    for (auto& n : names) std::replace(n.begin(), n.end(), sep, '/');
  }
  std::sort(names.begin(), names.end());
  bool changed = false;
  // Every name that extends another follows it directly, so neighbours suffice.
  for (size_t i = 1; i < names.size(); ++i) {
    const std::string& prev = names[i - 1];
    if (names[i].starts_with(prev) && DoesDirExist(JoinPath(dir, prev))) {
      names[i - 1] += '/';
      changed = true;
    }
  }
  if (changed) std::sort(names.begin(), names.end());
  if (sep != '/') {
    for (auto& n : names) std::replace(n.begin(), n.end(), '/', sep);
  }
}

Error TryMkdir(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error::Message("can not mkdir " + path + " for it has exist a file with same name");
  }
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return Error::FileSystem("mkdir " + path + ": " + ec.message(), ec == std::errc::no_such_file_or_directory);
  return {};
}

Result<std::string> GetHomeDirOfUser() {
  auto home = platform::HomeDir();
  if (!home) return std::unexpected(Error::Message(home.error()));
  return *home;
}

std::string CleanPath(const std::string& path) {
  const char sep = OsPathSeparator()[0];
  if (path.empty()) return ".";
  const bool rooted = path[0] == sep || path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = i;
    while (j < path.size() && path[j] != sep && path[j] != '/') ++j;
    std::string part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? std::string(1, sep) : std::string();
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sep;
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  return CleanPath(a + OsPathSeparator() + b);
}

Result<std::string> Abs(const std::string& path) {
  if (!path.empty() && path[0] == '~') {
    auto home = GetHomeDirOfUser();
    if (!home) return home;
    return JoinPath(*home, path.substr(1));
  }
  if (!path.empty() && (path[0] == '/' || path[0] == OsPathSeparator()[0])) return CleanPath(path);
  auto cwd = platform::CurrentDir();
  if (!cwd) return std::unexpected(Error::Message(cwd.error()));
  return JoinPath(*cwd, path);
}

}  // namespace rz::util
