/*
 * Deletes every object under a prefix. It runs a recursive listing over all pages and gathers keys
 * into batches of kDeleteBatch, sending each batch as one multi-delete with retry and printing it
 * through the console. The deleted count grows by the keys the service accepted. A listing or
 * request error returns at once with the count so far. Keys the service rejected only set a flag,
 * which becomes an error after the last batch is sent.
 */
#include "listing/delete_dir.h"

#include <memory>
#include <vector>

#include "listing/object_list_iterator.h"
#include "service/bucket_objects.h"

namespace rz::listing {

using namespace rz::service;

namespace {

constexpr int64_t kDeleteBatch = 500;

// Keeps a non-owning client alive for the lister thread (the caller outlives it).
std::shared_ptr<moxClientInterface> Borrowed(moxClientInterface& client) {
  // The empty deleter means dropping the last copy never deletes the client, so the lister must
  // not be used after this call returns.
  return std::shared_ptr<moxClientInterface>(&client, [](moxClientInterface*) {});
}

}  // namespace

std::pair<int64_t, Error> multiDeleteDir(moxClientInterface& client, const std::string& bucket,
                                         const std::string& prefix, const console::Console& console) {
  ObjectListSettings settings{.allPages = true,
                              .recursive = true,
                              .listing = true,
                              .withPrefixObject = true,
                              .pageSize = kDeleteBatch};
  auto lister = NewObjectListIterator(Borrowed(client), bucket, prefix, "", settings);
  int64_t deleted = 0;
  bool someFailed = false;
  std::vector<std::string> batch;
  auto send = [&]() -> Error {
    auto [failures, err] = multiDeleteObjectsWithRetry(client, batch, bucket);
    if (err) return err;
    printDelResult(console, bucket, batch, failures);
    // Example: a batch of 500 with 3 rejected keys adds 497.
    deleted += static_cast<int64_t>(batch.size() - failures.size());
    someFailed = someFailed || !failures.empty();
    batch.clear();
    return {};
  };
  for (;;) {
    auto item = lister->next();
    if (!item) return {deleted, item.error()};
    if (item->ended) {
      if (!batch.empty()) {
        if (Error err = send()) return {deleted, err};
      }
      break;
    }
    // Results without a file, such as common prefixes, add nothing to the batch.
    if (!item->file) continue;
    batch.push_back(item->file->path);
    if (static_cast<int64_t>(batch.size()) == kDeleteBatch) {
      if (Error err = send()) return {deleted, err};
    }
  }
  if (someFailed) return {deleted, Error::Message("Failed to delete some objects")};
  return {deleted, {}};
}

}  // namespace rz::listing
