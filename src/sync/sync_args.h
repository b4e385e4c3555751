// The normalised arguments of one sync, shared read-only by the driver, the
// comparator and the strategies once validation has made them.
#pragma once

#include <cstdint>
#include <string>

namespace rz::sync {

inline constexpr const char* kSyncLocal = "local";
inline constexpr const char* kSyncMox = "mox";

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
  std::string srcType;   // "local" or "mox"
  std::string dstType;   // "local" or "mox"
  std::string syncType;  // the direction: "localmox", "moxlocal" or "moxmox"
  int64_t syncProcessingNum = 0;
  int64_t multiUploadThreadNum = 0;
};

}  // namespace rz::sync
