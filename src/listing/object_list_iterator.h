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

#include "listing/file_detail.h"
#include "listing/file_list_iterator.h"
#include "service/mox_client_process.h"
#include "util/channel.h"
#include "util/error.h"

namespace rz::listing {

class moxFilter;  // listing/filter.h

struct ObjectListSettings {
  bool allPages = false;         // false: stop after the first page
  bool recursive = false;        // false: one level, "/" as delimiter
  bool listing = true;           // false: only the object named by the key
  bool withPrefixObject = false; // report the object whose key is the prefix, last
  int64_t pageSize = 1000;       // keys per page and room in the queue
};

// With a filter, objects whose "bucket/key" it leaves out are not reported; a
// pattern that cannot be matched ends the listing with its error.
class objectListIterator final : public fileListIterator {
 public:
  objectListIterator(std::shared_ptr<service::moxClientInterface> client, std::string bucket, std::string prefix,
                     std::string marker, ObjectListSettings settings,
                     std::shared_ptr<const moxFilter> filter = nullptr);
  ~objectListIterator() override;
  objectListIterator(const objectListIterator&) = delete;
  objectListIterator& operator=(const objectListIterator&) = delete;

  // The next result; a result carrying an error comes back as that error.
  // Waiting longer than the time-out fails with "Get Object list time out!".
  Result<listFileResult> next() override;

  // 1200 seconds unless a test shortens it.
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(1200);

 private:
  std::shared_ptr<util::Channel<listFileResult>> objectsChan_;
  std::thread producer_;
};

// The listing of bucket under prefix as ls, rm and sync use it.
std::unique_ptr<objectListIterator> NewObjectListIterator(std::shared_ptr<service::moxClientInterface> client,
                                                          const std::string& bucket, const std::string& prefix,
                                                          const std::string& marker, ObjectListSettings settings,
                                                          std::shared_ptr<const moxFilter> filter = nullptr);

// The object's metadata as a fileDetail; a 404 becomes NoSuchKey "Object don't exist!".
Result<fileDetail> getObjectMeta(service::moxClientInterface& client, const std::string& bucket, const std::string& key);

}  // namespace rz::listing
