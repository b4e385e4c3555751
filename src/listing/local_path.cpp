/*
 * Maps between local paths and object keys and checks the local side of transfers.
 * getFinalObjectKeyFromLocalPath makes upload keys. For downloads, joinKeyBelowFolder uses
 * isSafeRelativeKey to keep a key inside its folder and refuses keys that would share one local
 * path. checkNoLinkBelow then refuses any link between the folder and a target. The remaining
 * functions read a file's status or its CRC-32.
 */
#include "listing/local_path.h"

#include <algorithm>
#include <cerrno>

#include "util/text_util.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "util/digest.h"
#include "util/file.h"
#include "util/fs.h"

namespace rz::listing {


std::string getFinalObjectKeyFromLocalPath(std::string_view localRoot, std::string_view filePath,
                                           std::string_view dstKey, bool srcIsDir) {
  const std::string& sep = util::OsPathSeparator();
  if (srcIsDir) {
    std::string_view rel = filePath;
    // Example: root "/src", file "/src/a/b.txt" and dstKey "dst/" give "dst/a/b.txt"; dstKey is
    // prepended as given, so without a trailing "/" it runs into the first name.
    if (rel.starts_with(localRoot)) rel.remove_prefix(localRoot.size());
    if (rel.starts_with(sep)) rel.remove_prefix(sep.size());
    return std::string(dstKey) + util::text::ReplaceAll(rel, sep, "/");
  }
  // Example for a single file "/src/b.txt": dstKey "dst/" gives "dst/b.txt", "dst/c.txt" gives
  // "dst/c.txt", and "" gives "b.txt".
  const std::string name(util::text::Split(filePath, sep).back());
  if (dstKey.empty()) return name;
  if (dstKey.ends_with('/')) return std::string(dstKey) + name;
  return std::string(dstKey);
}

std::pair<std::string, std::string> splitPathAndFile(std::string_view path) {
  const std::string& sep = util::OsPathSeparator();
  // White space belongs to the names: "a/ /b" lies in the folder " " of a.
  const std::string_view trimmed = path;
  const auto parts = util::text::Split(trimmed, sep);
  std::string dir;
  if (parts.size() > 1) {
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      // Empty segments from doubled or leading separators are dropped and a leading separator is
      // put back afterwards. Example: "/a//b/c" gives ("/a/b", "c"); a path with no separator
      // gives ("", path).
      if (parts[i].empty()) continue;
      if (!dir.empty()) dir += sep;
      dir.append(parts[i]);
    }
    if (trimmed.starts_with(sep)) dir.insert(0, sep);
  }
  return {dir, std::string(parts.back())};
}

Result<fileDetail> getFileMate(const std::string& path, const conf::NowSecondsFunc& now) {
  auto st = platform::StatusOf(path, platform::Follow::NotLinks);
  if (!st) return std::unexpected(Error::FromErrno("lstat", path, st.error()));
  fileDetail detail;
  detail.path = path;
  detail.realPath = path;
  detail.size = st->size;
  detail.mtime = st->mtimeSeconds;
  detail.gtime = now();
  detail.isDir = st->type == platform::FileType::Folder;
  return detail;
}

Result<std::string> getCrc32OfLocalFile(const std::string& path) {
  auto file = util::File::Open(path);
  if (!file) return std::unexpected(file.error());
  // The CRC is chained across 64 KiB reads starting from 0 and returned in decimal, so an empty
  // file gives "0".
  uint32_t crc = 0;
  char buffer[64 * 1024];
  for (;;) {
    auto got = platform::Read(file->fd(), buffer, sizeof buffer);
    if (!got) return std::unexpected(Error::FromErrno("read", path, got.error()));
    if (*got == 0) break;
    crc = digest::Crc32Bytes(buffer, *got, crc);
  }
  return std::to_string(crc);
}

namespace {

// The characters that separate segments of a local path where sep is the separator.
std::string_view LocalSeparators(std::string_view sep) { return sep == "/" ? "/" : "/\\"; }

// The key with a NUL byte shown escaped rather than cut short.
std::string Shown(std::string_view key) {
  std::string shown;
  for (char c : key) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  return shown;
}

}  // namespace

bool isSafeRelativeKey(std::string_view relKey) { return isSafeRelativeKey(relKey, util::OsPathSeparator()); }

bool isSafeRelativeKey(std::string_view relKey, std::string_view sep) {
  // A NUL, a leading separator, a drive prefix and any ".." segment are refused; where the
  // separator is "\", both "/" and "\" split segments. Example: "a/../b" fails at "..", while
  // "a..b" passes.
  if (relKey.find('\0') != std::string_view::npos) return false;
  const std::string_view seps = LocalSeparators(sep);
  if (!relKey.empty() && seps.find(relKey.front()) != std::string_view::npos) return false;
  // "C:" at the start names a drive where paths have them.
  if (sep == "\\" && relKey.size() >= 2 && relKey[1] == ':' &&
      ((relKey[0] >= 'a' && relKey[0] <= 'z') || (relKey[0] >= 'A' && relKey[0] <= 'Z'))) {
    return false;
  }
  size_t start = 0;
  // The test start <= size lets the last segment, even an empty one after a trailing separator, be
  // checked too.
  while (start <= relKey.size()) {
    size_t end = relKey.find_first_of(seps, start);
    if (end == std::string_view::npos) end = relKey.size();
    if (relKey.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

Result<std::string> joinKeyBelowFolder(const std::string& folder, std::string_view relKey) {
  return joinKeyBelowFolder(folder, relKey, util::OsPathSeparator());
}

Result<std::string> joinKeyBelowFolder(const std::string& folder, std::string_view relKey, std::string_view sep) {
  if (!isSafeRelativeKey(relKey, sep)) {
    return std::unexpected(Error::Message("object key " + Shown(relKey) + " would lead outside " + folder));
  }
  // Two keys must never share one local path: "a//b", "a/./b" and "a/b" would.
  bool shared = sep != "/" && relKey.find(sep) != std::string_view::npos;
  size_t start = 0;
  while (!shared && start <= relKey.size()) {
    size_t end = relKey.find('/', start);
    if (end == std::string_view::npos) end = relKey.size();
    const std::string_view segment = relKey.substr(start, end - start);
    shared = segment.empty() || segment == ".";
    start = end + 1;
  }
  if (shared) {
    return std::unexpected(Error::Message("object key " + Shown(relKey) +
                                          " has no local path of its own; it is not downloaded"));
  }
  std::string path = folder;
  if (!path.ends_with(sep)) path += sep;
  path += util::text::ReplaceAll(relKey, "/", sep);
  return path;
}

Error checkNoLinkBelow(const std::string& folder, const std::string& path) {
  const std::string& sep = util::OsPathSeparator();
  std::string shown = folder;
  if (!shown.ends_with(sep)) shown += sep;
  // A path outside the folder is not checked.
  if (!path.starts_with(shown)) return {};
  auto abs = util::Abs(folder);
  if (!abs) return abs.error();
  std::string probe = *abs;
  std::string_view rest = std::string_view(path).substr(shown.size());
  // probe walks the absolute folder segment by segment, while shown rebuilds the same path as the
  // caller wrote it, for use in the messages.
  shown.resize(shown.size() - sep.size());
  while (!rest.empty()) {
    const size_t end = std::min(rest.find(sep), rest.size());
    const std::string_view segment = rest.substr(0, end);
    rest.remove_prefix(std::min(end + sep.size(), rest.size()));
    probe += sep;
    probe.append(segment);
    shown += sep;
    shown.append(segment);
    switch (platform::EntryKindOf(probe)) {
      // The first missing segment ends the check: nothing exists below it, so no link can be there
      // either.
      case platform::EntryKind::Missing:
        return {};
      case platform::EntryKind::Link:
        if (rest.empty()) {
          return Error::Message(shown + " is a link: nothing below the destination is written or deleted "
                                        "through a link");
        }
        return Error::Message(path + " passes through the link " + shown +
                              ": nothing below the destination is written or deleted through a link");
      default:
        break;
    }
  }
  return {};
}

bool ErrIsNotExist(const Error& err) { return err.IsNotExist(); }

}  // namespace rz::listing
