// Local-side path functions of the command operations: the object key a local
// file is uploaded to, splitting a local path, and reading a file's metadata
// and CRC-32. Failures are returned as values.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "conf/bucket_endpoint_cache.h"
#include "moxcmd/file_detail.h"
#include "util/error.h"

namespace rz::moxcmd {

// For a folder upload, dstKey (ending in "/") plus the file's path below
// localRoot in key form; for a single file, dstKey itself, or dstKey plus the
// file name when dstKey is empty or ends in "/".
std::string getFinalObjectKeyFromLocalPath(std::string_view localRoot, std::string_view filePath,
                                           std::string_view dstKey, bool srcIsDir);

// (directory, file name) of a trimmed local path.
std::pair<std::string, std::string> splitPathAndFile(std::string_view path);

// The metadata of path itself (a symbolic link is not followed); gtime is now.
Result<fileDetail> getFileMate(const std::string& path, const conf::NowSecondsFunc& now = conf::SystemNowSeconds);

// The IEEE CRC-32 of the file's content as unsigned decimal text.
Result<std::string> getCrc32OfLocalFile(const std::string& path);

// True when relKey, joined below a folder, stays inside it on any platform: no
// NUL byte, no ".." segment ("/" and "\\" both count as separators), and no
// root at its start (nor a drive, where paths have drives).
bool isSafeRelativeKey(std::string_view relKey);

// folder, the local separator unless folder already ends with it, and relKey;
// an error naming the key when relKey is not safe.
Result<std::string> joinKeyBelowFolder(const std::string& folder, std::string_view relKey);

// True for the file system's "no such file or directory".
bool ErrIsNotExist(const Error& err);

}  // namespace rz::moxcmd
