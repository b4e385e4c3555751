// Pages through the objects under a key prefix of a bucket (or reports one
// object) on a producer thread, handing results over a bounded queue in the
// service's key order. The consumer calls next() until a result is ended or an
// error comes back; dropping the iterator early stops the producer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "moxcmd/file_detail.h"
#include "moxcmd/mox_client_process.h"
#include "util/channel.h"
#include "util/error.h"

namespace rz::moxcmd {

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

struct ObjectListSettings {
  bool allPages = false;         // false: stop after the first page
  bool recursive = false;        // false: one level, "/" as delimiter
  bool listing = true;           // false: only the object named by the key
  bool withPrefixObject = false; // report the object whose key is the prefix, last
  int64_t pageSize = 1000;       // keys per page and room in the queue
};

class objectListIterator {
 public:
  objectListIterator(std::shared_ptr<moxClientInterface> client, std::string bucket, std::string prefix,
                     std::string marker, ObjectListSettings settings);
  ~objectListIterator();
  objectListIterator(const objectListIterator&) = delete;
  objectListIterator& operator=(const objectListIterator&) = delete;

  // The next result; a result carrying an error comes back as that error.
  // Waiting longer than the time-out fails with "Get Object list time out!".
  Result<listFileResult> next();

  // 1200 seconds unless a test shortens it.
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(1200);

 private:
  std::shared_ptr<util::Channel<listFileResult>> objectsChan_;
  std::thread producer_;
};

// The listing of bucket under prefix as ls, rm and sync use it.
std::unique_ptr<objectListIterator> NewObjectListIterator(std::shared_ptr<moxClientInterface> client,
                                                          const std::string& bucket, const std::string& prefix,
                                                          const std::string& marker, ObjectListSettings settings);

}  // namespace rz::moxcmd
