// The normalised arguments of one sync, shared read-only by the steps, the
// comparator and the strategies once validation has made them. Sides and
// directions are enums: a typo in a compared label cannot compile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rz::sync {

// Where one side of a sync lives.
enum class SyncSide { Local, Mox };

// srcType followed by dstType; local to local is no sync.
enum class SyncDirection { LocalMox, MoxLocal, MoxMox };

// None for local to local.
std::optional<SyncDirection> directionOf(SyncSide src, SyncSide dst);

struct syncArgs {
  // Trailing "/" removed and one separator appended: "/" for a MOX path, the
  // local separator for a local one.
  std::string srcPath;
  std::string dstPath;
  // Bucket and key prefix of a MOX side (the prefix ends in "/" or is empty).
  std::string srcBucketName;
  std::string srcObjectKey;
  std::string dstBucketName;
  std::string dstObjectKey;
  SyncSide srcType = SyncSide::Local;
  SyncSide dstType = SyncSide::Mox;
  SyncDirection syncType = SyncDirection::LocalMox;
  int64_t syncProcessingNum = 0;
  // Checked to be configured; the transfers read their own thread number.
  int64_t multiUploadThreadNum = 0;
};

}  // namespace rz::sync
