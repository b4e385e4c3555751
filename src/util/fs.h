// File-system helpers shared by every layer: existence and writability tests,
// folder creation, sizes, folder listings in object-key order, the home folder
// and "~" expansion. They report failures as values and never end the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace rz::util {

// The local path separator, one character.
const std::string& OsPathSeparator();

// Our paths are UTF-8 text; std::filesystem takes narrow text in the system's
// code page on Windows, so they go in and out as UTF-8 explicitly.
inline std::filesystem::path PathOf(std::string_view utf8) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}
inline std::string TextOf(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// True when the file system knows the path (links followed).
bool DoesPathExist(const std::string& path);
// True when the path exists and is not a directory.
bool DoesFileExist(const std::string& path);
// True when the path exists and is a directory.
bool DoesDirExist(const std::string& path);

// True when path is an existing folder in which a file can be created; tried
// with a randomly named file that is removed again.
bool IsDirWritable(const std::string& path);
// True when path is an existing file (not a folder) that opens for appending;
// nothing is written.
bool IsFileWritable(const std::string& path);

// The size of the entry itself (a final symbolic link is not followed); "Can't
// get size of directory" for a folder.
Result<int64_t> GetSizeOfFile(const std::string& path);

// The names of every entry of a folder, in the order the keys of the same
// entries would have in a key-ordered object listing (see below).
Result<std::vector<std::string>> ReadSortedDirNames(const std::string& dir);

// Sorts byte-wise, but a folder that another name extends sorts as if its name
// ended in a separator (where the keys below it fall), and keeps that separator
// in the returned name: folder a with files a-b and a.txt gives a-b, a.txt, a/.
void sortFileNamsWithMoxPathSeparator(const std::string& dir, std::vector<std::string>& names);

// Creates the folder and its missing parents (mode 0777 before umask); no error
// when a folder is already there; an error naming the path when a file is.
Error TryMkdir(const std::string& path);

// The home folder of the user running the program.
Result<std::string> GetHomeDirOfUser();

// "~..." becomes the home folder joined with the rest; anything else becomes
// absolute against the current folder. The result is cleaned lexically
// (repeated separators, "." and ".." resolved, no trailing separator).
Result<std::string> Abs(const std::string& path);

// Lexical clean of a path with the local separator, in the manner of Go's
// filepath.Clean: "" becomes ".".
std::string CleanPath(const std::string& path);

// Joins two path pieces with the local separator and cleans the result.
std::string JoinPath(const std::string& a, const std::string& b);

}  // namespace rz::util
