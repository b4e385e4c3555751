// The record of one local file or one object as the listers, transfers and
// sync see it, and the counters of a batch operation.
#pragma once

#include <cstdint>
#include <string>

#include "util/error.h"

namespace rz::listing {

struct fileDetail {
  std::string path;          // local: as found; object: its full key
  std::string name;
  std::string key;           // relative to the listed prefix or folder
  std::string realPath;      // where a local file's content is read from
  std::string storageClass;  // objects only
  std::string crc32;         // objects only, as the service reports it
  int64_t size = 0;
  int64_t mtime = 0;  // Unix seconds
  int64_t gtime = 0;  // Unix seconds at which the record was made
  bool isDir = false;
  Error err;  // a failure met while gathering this entry
};

struct executeResult {
  int64_t failed = 0;
  int64_t successed = 0;
};

}  // namespace rz::listing
