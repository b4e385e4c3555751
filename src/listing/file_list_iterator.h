// The one interface of the listers (the local walker and the object lister):
// results come one at a time from next(), in ascending byte order of their
// relative keys, until a result is ended or an error comes back.
#pragma once

#include <memory>
#include <string>

#include "listing/file_detail.h"
#include "util/error.h"

namespace rz::listing {

// A common prefix of a non-recursive listing.
struct dirDetail {
  std::string path;  // the whole prefix
  std::string key;   // relative to the listed prefix
};

struct listEndInfo {
  std::string nextMarker;
  bool isTruncated = false;
};

struct listFileResult {
  std::shared_ptr<fileDetail> file;
  std::shared_ptr<dirDetail> dir;
  std::shared_ptr<listEndInfo> endInfo;
  Error err;
  bool isDir = false;
  bool ended = false;
};

class fileListIterator {
 public:
  virtual ~fileListIterator() = default;
  virtual Result<listFileResult> next() = 0;
};

}  // namespace rz::listing
