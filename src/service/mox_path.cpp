/*
 * Parses and checks MOX paths and converts between service keys and local paths, as plain string
 * work. splitMoxBucketKey strips the scheme and passes the rest to extractBucketNameAndKey, which
 * drops empty and blank segments. splitMoxBucketKeyExactly reads the same path again to refuse one
 * whose split differs from what was written, and inexactMoxPathFailure builds that refusal from
 * the same split. The comparison helpers decide whether a copy or sync source and destination
 * coincide or overlap.
 */
#include "service/mox_path.h"

#include <algorithm>
#include <cctype>

#include <fmt/printf.h>

#include "util/text_util.h"
#include "util/fs.h"

namespace rz::service {

Outcome<> checkMoxPath(std::string_view path) {
  if (path.starts_with("/") && !path.starts_with("mox:/")) {
    return std::unexpected(Failure{
        MoxCliErrorCode(moxcliMoxPathIsInvalid),
        Error::Message(fmt::sprintf("Invaild MOX path: %s, MOX path must start with mox:/ or mox://", path))});
  }
  return {};
}

bool isMoxPath(std::string_view path) { return path.starts_with("mox:/"); }

MoxBucketKey splitMoxBucketKey(std::string_view path) {
  if (path.starts_with("mox://")) {
    path.remove_prefix(6);
  } else if (path.starts_with("mox:/")) {
    path.remove_prefix(5);
  }
  return extractBucketNameAndKey(path);
}

MoxBucketKey extractBucketNameAndKey(std::string_view path) {
  // Example: " b//dir/x/ " trims to "b//dir/x/" and splits into b, dir and x, giving bucket "b"
  // and key "dir/x/". For "b/" the key stays "" because there is no key segment to mark as a
  // prefix.
  const std::string_view trimmed = util::text::TrimSpace(path);
  const auto segments = util::text::SplitDroppingBlanks(trimmed, "/");
  if (segments.empty()) return {};
  MoxBucketKey out{std::string(segments.front()), ""};
  for (size_t i = 1; i < segments.size(); ++i) {
    if (i > 1) out.key += '/';
    out.key.append(segments[i]);
  }
  if (segments.size() > 1 && trimmed.ends_with('/')) out.key += '/';
  return out;
}

namespace {

std::string_view WithoutScheme(std::string_view path) {
  if (path.starts_with("mox://")) return path.substr(6);
  if (path.starts_with("mox:/")) return path.substr(5);
  return path;
}

}  // namespace

// Example: "mox:/b//k" splits to b and "k", but the written "b//k" differs from the read "b/k", so
// none is returned. "mox:/b/dir///" gives written "b/dir" with folder true and key "dir/", and is
// returned.
std::optional<MoxBucketKey> splitMoxBucketKeyExactly(std::string_view path) {
  MoxBucketKey split = splitMoxBucketKey(path);
  if (split.bucket.empty()) return split;
  // A run of trailing "/" names the folder, as one does.
  std::string_view written = WithoutScheme(path);
  const bool folder = written.ends_with('/');
  while (written.ends_with('/')) written.remove_suffix(1);
  std::string_view key = split.key;
  if (key.ends_with('/')) key.remove_suffix(1);
  std::string read = split.bucket;
  if (!key.empty()) read += "/" + std::string(key);
  if (written == read && (split.key.empty() || split.key.ends_with('/') == folder)) return split;
  return std::nullopt;
}

Failure inexactMoxPathFailure(std::string_view path) {
  const MoxBucketKey split = splitMoxBucketKey(path);
  return Failure{MoxCliErrorCode(moxcliMoxPathIsInvalid),
                 Error::Message(fmt::sprintf("MOX path \"%s\" has white space at an end or an empty or blank "
                                             "segment: it would be read as %s%s/%s, which is not the name given; "
                                             "nothing is done",
                                             path, kScheme, split.bucket, split.key))};
}

// Example: " a/b// " becomes "a/b".
std::string trimTrailingSlash(std::string_view path) {
  std::string_view trimmed = util::text::TrimSpace(path);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  return std::string(trimmed);
}

std::string replaceToMoxPath(std::string_view path) { return replaceToMoxPath(path, util::OsPathSeparator()); }

// Example with a backslash as sep: "\dir\f" becomes "/dir/f" and then "dir/f".
std::string replaceToMoxPath(std::string_view path, std::string_view sep) {
  std::string out = util::text::ReplaceAll(path, sep, "/");
  if (out.starts_with('/')) out.erase(0, 1);
  return out;
}

std::string replaceToOsPath(std::string_view path) { return replaceToOsPath(path, util::OsPathSeparator()); }

std::string replaceToOsPath(std::string_view path, std::string_view sep) {
  // Where "/" alone separates paths a "\\" is part of a name, as a local
  // walk reports it: turning it into a separator would make another path.
  if (sep == "/") return std::string(path);
  // Backslashes become "/" first so both kinds end up as sep. With a backslash as sep, a\b/c
  // becomes a\b\c.
  return util::text::ReplaceAll(util::text::ReplaceAll(path, "\\", "/"), "/", sep);
}

// Split keeps empty segments, so "dir/" gives an empty last segment.
std::string getObjectNameFromObjectKey(std::string_view key) {
  // Not trimmed: the name of "dir/ " is " ", a file of its own.
  return std::string(util::text::Split(key, "/").back());
}

bool isSameObjectName(std::string_view srcKey, std::string_view dstKey) {
  const auto src = util::text::SplitDroppingBlanks(srcKey, "/");
  const auto dst = util::text::SplitDroppingBlanks(dstKey, "/");
  // Example: src "dir/x" and dst "dir" have 2 and 1 segments, and dst's "dir" matches src's first,
  // so the result is true. Src "dir" against dst "dir/x" fails the size test.
  if (src.size() != dst.size() && src.size() != dst.size() + 1) return false;
  return std::equal(dst.begin(), dst.end(), src.begin());
}

bool isTheSameBucketAndObject(std::string_view srcBucket, std::string_view srcKey, std::string_view dstBucket,
                              std::string_view dstKey, std::string_view storageClass,
                              std::string_view srcStorageClass) {
  if (srcStorageClass.empty()) srcStorageClass = "STANDARD";
  return srcBucket == dstBucket && isSameObjectName(srcKey, dstKey) && storageClass == srcStorageClass;
}

bool isOverlappingPrefix(std::string_view srcBucket, std::string_view srcPrefix, std::string_view dstBucket,
                         std::string_view dstPrefix) {
  // This is a plain text prefix test, so "" overlaps every prefix in the bucket and "a/" overlaps
  // "a/b/".
  return srcBucket == dstBucket && (srcPrefix.starts_with(dstPrefix) || dstPrefix.starts_with(srcPrefix));
}

Error overlapError(std::string_view srcShown, std::string_view dstShown) {
  return Error::Message(
      fmt::sprintf("SRC %s and DST %s overlap: they must not be the same, nor one inside the other.", srcShown,
                   dstShown));
}

Outcome<std::string> getStorageClassFromStr(std::string_view text) {
  std::string upper(text);
  // Each byte goes through unsigned char to keep std::toupper's argument in range, so "cold"
  // becomes "COLD".
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (upper.empty() || std::ranges::find(kStorageClasses, upper) != kStorageClasses.end()) {
    return upper;
  }
  // Error() carries no message, so only the code reports the refusal.
  return std::unexpected(Failure{MoxCliErrorCode(moxcliUnsupportStorageClass), Error()});
}

}  // namespace rz::service
