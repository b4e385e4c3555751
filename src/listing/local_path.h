// Local-side path functions of the command operations: the object key a local
// file is uploaded to, splitting a local path, and reading a file's metadata
// and CRC-32. Failures are returned as values.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "conf/bucket_endpoint_cache.h"
#include "listing/file_detail.h"
#include "util/error.h"

namespace rz::listing {

// For a folder upload, dstKey (ending in "/") plus the file's path below
// localRoot in key form; for a single file, dstKey itself, or dstKey plus the
// file name when dstKey is empty or ends in "/".
std::string getFinalObjectKeyFromLocalPath(std::string_view localRoot, std::string_view filePath,
                                           std::string_view dstKey, bool srcIsDir);

// (directory, file name) of a local path, white space kept; empty segments
// ("a//b") are dropped, which name the same folder.
std::pair<std::string, std::string> splitPathAndFile(std::string_view path);

// The metadata of path itself (a symbolic link is not followed); gtime is now.
Result<fileDetail> getFileMate(const std::string& path, const conf::NowSecondsFunc& now = conf::SystemNowSeconds);

// The IEEE CRC-32 of the file's content as unsigned decimal text.
Result<std::string> getCrc32OfLocalFile(const std::string& path);

// True when relKey, joined below a folder, stays inside it: no NUL byte, no
// ".." segment, and no root at its start (nor a drive, where paths have
// drives). Segments are split at "/" and at every local separator, so a "\\"
// is an ordinary character where "/" alone separates paths.
bool isSafeRelativeKey(std::string_view relKey);
// The same for a system whose separator is sep ("/" or "\\", which also
// has drives): the rules of each system can be checked on any.
bool isSafeRelativeKey(std::string_view relKey, std::string_view sep);

// The one mapping from a key below a listed prefix to a local path below a
// folder, used for writing, comparing and deleting: folder, the local
// separator unless folder ends with it, and relKey with "/" turned into the
// local separator. The walk of that folder gives the same key back. A key
// with no local path of its own fails, naming it: one that is not safe (see
// above), and one whose path some other key would share (an empty or "."
// segment; a local separator other than "/" inside a segment).
Result<std::string> joinKeyBelowFolder(const std::string& folder, std::string_view relKey);
Result<std::string> joinKeyBelowFolder(const std::string& folder, std::string_view relKey, std::string_view sep);

// Fails when a link lies on the way down from folder to path (folder itself
// is not looked at: the user named it; path is). path is folder joined with
// more segments, as joinKeyBelowFolder makes it. The first missing segment
// ends the look: nothing behind it exists yet.
Error checkNoLinkBelow(const std::string& folder, const std::string& path);

// True for the file system's "no such file or directory".
bool ErrIsNotExist(const Error& err);

}  // namespace rz::listing
