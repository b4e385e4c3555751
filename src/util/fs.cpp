#include "util/fs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/platform.h"
#include "util/random.h"

namespace rz::util {

const std::string& OsPathSeparator() { return platform::PathSeparator(); }

bool DoesPathExist(const std::string& path) { return platform::StatusOf(path, platform::Follow::Links).has_value(); }

bool DoesFileExist(const std::string& path) {
  auto st = platform::StatusOf(path, platform::Follow::Links);
  return st && st->type != platform::FileType::Folder;
}

bool DoesDirExist(const std::string& path) {
  auto st = platform::StatusOf(path, platform::Follow::Links);
  return st && st->type == platform::FileType::Folder;
}

bool IsDirWritable(const std::string& path) {
  if (!DoesDirExist(path)) return false;
  const std::string& sep = OsPathSeparator();
  const std::string probe = path + (path.ends_with(sep) ? "" : sep) + GetRandomString(20);
  // Exclusive and private: never follows or clobbers something already there.
  auto fd = platform::OpenFile(probe, platform::kOpenWrite | platform::kOpenCreate | platform::kOpenExclusive, 0600);
  if (!fd) return false;
  platform::CloseFile(*fd);
  platform::RemoveFile(probe);
  return true;
}

bool IsFileWritable(const std::string& path) {
  if (!DoesFileExist(path)) return false;
  auto fd = platform::OpenFile(path, platform::kOpenWrite | platform::kOpenAppend);
  if (!fd) return false;
  platform::CloseFile(*fd);
  return true;
}

Result<int64_t> GetSizeOfFile(const std::string& path) {
  auto st = platform::StatusOf(path, platform::Follow::NotLinks);
  if (!st) return std::unexpected(Error::FromErrno("lstat", path, st.error()));
  if (st->type == platform::FileType::Folder) return std::unexpected(Error::Message("Can't get size of directory"));
  return st->size;
}

Result<std::vector<std::string>> ReadSortedDirNames(const std::string& dir) {
  // Opening and reading the folder fail alike here; both read "open <dir>: <reason>".
  auto names = platform::FolderEntries(dir);
  if (!names) return std::unexpected(Error::FromErrno("open", dir, names.error()));
  sortFileNamsWithMoxPathSeparator(dir, *names);
  return std::move(*names);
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

namespace {

// The folder and the parents it lacks, the nearest existing one first.
Error MakeFolders(const std::string& path) {
  int err = platform::MakeFolder(path);
  if (platform::IsNoEntry(err)) {
    const std::string parent = CleanPath(path + OsPathSeparator() + "..");
    if (parent != path && parent != ".") {
      if (Error up = MakeFolders(parent)) return up;
      err = platform::MakeFolder(path);
    }
  }
  // Made meanwhile by someone else, or a root that is always there.
  if (err == EEXIST && DoesDirExist(path)) return {};
  if (err != 0) return Error::FromErrno("mkdir", path, err);
  return {};
}

}  // namespace

Error TryMkdir(const std::string& path) {
  if (auto st = platform::StatusOf(path, platform::Follow::Links)) {
    if (st->type == platform::FileType::Folder) return {};
    return Error::Message("can not mkdir " + path + " for it has exist a file with same name");
  }
  return MakeFolders(path);
}

Result<std::string> GetHomeDirOfUser() {
  auto home = platform::HomeDir();
  if (!home) return std::unexpected(Error::Message(home.error()));
  return *home;
}

namespace {

// A drive's root (C:\ or C:/) where the system separates with a backslash:
// a root, as "/" is, never a name to join to the current folder.
bool HasDriveRoot(const std::string& path) {
  return OsPathSeparator() == "\\" && path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
         path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// The length of "\\server\share" at the start of a Windows network path, or 0:
// that volume is a root as a drive is, and its two leading separators are one name.
size_t NetworkVolumeLength(const std::string& path) {
  const auto isSep = [](char c) { return c == '\\' || c == '/'; };
  if (OsPathSeparator() != "\\" || path.size() < 3 || !isSep(path[0]) || !isSep(path[1]) || isSep(path[2])) return 0;
  size_t end = 2;
  for (int names = 0; names < 2 && end < path.size(); ++names) {
    if (names > 0) ++end;  // the separator between server and share
    while (end < path.size() && !isSep(path[end])) ++end;
  }
  return end;
}

}  // namespace

std::string CleanPath(const std::string& path) {
  const char sep = OsPathSeparator()[0];
  if (path.empty()) return ".";
  if (HasDriveRoot(path)) return path.substr(0, 2) + CleanPath(path.substr(2));
  if (const size_t volume = NetworkVolumeLength(path); volume > 0) {
    std::string out = path.substr(0, volume);
    std::replace(out.begin(), out.end(), '/', sep);
    return volume < path.size() ? out + CleanPath(path.substr(volume)) : out;
  }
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
  if (HasDriveRoot(path)) return CleanPath(path);
  const char sep = OsPathSeparator()[0];
  const bool rooted = !path.empty() && (path[0] == '/' || path[0] == sep);
  if (rooted && (sep == '/' || NetworkVolumeLength(path) > 0)) return CleanPath(path);
  auto cwd = platform::CurrentDir();
  if (!cwd) return std::unexpected(Error::Message(cwd.error()));
  // On Windows "\x" is x at the root of the current folder's drive: the drive
  // belongs to the absolute form, or one file would have two names.
  if (rooted) return HasDriveRoot(*cwd) ? CleanPath(cwd->substr(0, 2) + path) : CleanPath(path);
  return JoinPath(*cwd, path);
}

}  // namespace rz::util
