// File-system helpers shared by every layer: existence tests, folder creation,
// the home folder and "~" expansion. They report failures as values and never
// end the program.
#pragma once

#include <string>

#include "util/error.h"

namespace rz::util {

// The local path separator, one character.
const std::string& OsPathSeparator();

// True when the file system knows the path (links followed).
bool DoesPathExist(const std::string& path);
// True when the path exists and is not a directory.
bool DoesFileExist(const std::string& path);
// True when the path exists and is a directory.
bool DoesDirExist(const std::string& path);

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
