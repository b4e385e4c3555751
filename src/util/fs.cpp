#include "util/fs.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/platform.h"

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
