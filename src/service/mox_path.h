// MOX paths ("mox:/bucket/key", "mox://bucket/key" or bare "bucket/key") and
// the pure text functions on paths, keys and storage classes that every command
// shares. Nothing here touches the file system or the network.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "service/errors.h"
#include "util/error.h"

namespace rz::service {

struct MoxBucketKey {
  std::string bucket;
  // Empty for the bucket itself; a trailing "/" names a prefix.
  std::string key;
  bool operator==(const MoxBucketKey&) const = default;
};

// Fails ("moxcliMoxPathIsInvalid") only for a path starting with "/", which
// would otherwise be taken for a bucket and key.
Outcome<> checkMoxPath(std::string_view path);

// How every service path begins, as the user writes it and as lines show it.
inline constexpr std::string_view kScheme = "mox:/";

// True when path has the "mox:/" prefix: how cp and sync tell the service side
// from the local side.
bool isMoxPath(std::string_view path);

// Drops the scheme, then extractBucketNameAndKey.
MoxBucketKey splitMoxBucketKey(std::string_view path);
// Blank and empty segments are dropped; the first one left is the bucket.
MoxBucketKey extractBucketNameAndKey(std::string_view path);

// The bucket and key that splitMoxBucketKey reads from path, when they are
// exactly the names written there (a run of trailing "/" counts as one: it
// names the folder); none when it would drop white space at an end, or an
// empty or blank segment, and so name another, often wider, set of objects
// than the one written. A path without a bucket is returned as split: the callers
// refuse it with their own words.
std::optional<MoxBucketKey> splitMoxBucketKeyExactly(std::string_view path);
// The refusal of such a path (moxcliMoxPathIsInvalid), naming what it would
// have been read as.
Failure inexactMoxPathFailure(std::string_view path);

// Trimmed, without any trailing "/".
std::string trimTrailingSlash(std::string_view path);
// Local separators become "/", one leading "/" is dropped.
std::string replaceToMoxPath(std::string_view path);
// "/" becomes the local separator; so do backslashes where they are one (not
// where "/" alone separates paths: there a backslash belongs to a name).
std::string replaceToOsPath(std::string_view path);
// The same, for a system whose separator is sep ("/" or "\\"): the rules of
// each system can be checked on any.
std::string replaceToMoxPath(std::string_view path, std::string_view sep);
std::string replaceToOsPath(std::string_view path, std::string_view sep);

// The last "/" segment of the key, white space included; empty for a prefix.
std::string getObjectNameFromObjectKey(std::string_view key);

// True when the source key names the destination key, or a key one level below
// it (dir/x against dir).
bool isSameObjectName(std::string_view srcKey, std::string_view dstKey);
// True when a copy would overwrite its own source with the same storage class
// (an empty source class is STANDARD; an empty requested class never matches).
bool isTheSameBucketAndObject(std::string_view srcBucket, std::string_view srcKey, std::string_view dstBucket,
                              std::string_view dstKey, std::string_view storageClass,
                              std::string_view srcStorageClass);

// True when two key prefixes ("" or ending in "/") of one bucket are equal or
// one lies inside the other: a listing of either then holds what a sync or
// recursive copy writes or deletes in the other.
bool isOverlappingPrefix(std::string_view srcBucket, std::string_view srcPrefix, std::string_view dstBucket,
                         std::string_view dstPrefix);

// The refusal of such a source and destination, as shown to the user
// (moxcliSrcDstOverlap).
Error overlapError(std::string_view srcShown, std::string_view dstShown);

// The storage classes the service knows, as the requests name them.
inline constexpr std::array<std::string_view, 3> kStorageClasses = {"STANDARD", "STANDARD_IA", "COLD"};

// The upper-case class; an unknown one fails with moxcliUnsupportStorageClass
// and no error. Empty text is the service's default and fine.
Outcome<std::string> getStorageClassFromStr(std::string_view text);

}  // namespace rz::service
