/*
 * Deletes objects and checks whether a bucket exists through the client interface, and prints one
 * console line per key. multiDeleteObjectsWithRetry sends a batch through SendBatch, keeps
 * NoSuchKey failures as final, and sends the remaining failed keys exactly once more.
 * printDelResult merges the sorted batch with the sorted failed keys, so both lists must be in
 * ascending order. doesBucketExist checks the bucket endpoint cache before it makes any request.
 */
#include "service/bucket_objects.h"

#include <algorithm>

#include <fmt/ranges.h>

#include "service/bucket_endpoint.h"
#include "service/errors.h"
#include "util/log.h"

namespace rz::service {

namespace {

// A multi-delete whose answer was empty deleted every key.
Result<std::vector<DeleteFailure>> SendBatch(sdk::mox::moxClientInterface& client, const std::string& bucket,
                                             const std::vector<std::string>& keys) {
  auto r = client.DeleteMultipleObjectsFromKeyList(bucket, keys);
  if (!r) {
    // An end-of-input error from the client counts as an empty answer, which means no failures
    // rather than an error.
    if (r.error().IsEndOfInput()) return std::vector<DeleteFailure>{};
    return std::unexpected(r.error());
  }
  // An answer without an Errors list means every key was deleted.
  return r->Errors.value_or(std::vector<DeleteFailure>{});
}

void LogFailure(const DeleteFailure& f) {
  RZ_DEBUGF("    %s, code: %s, Message: %s", f.Key, f.Code, f.Message);
}

}  // namespace

Result<bool> doesBucketExist(const conf::Folder& config, sdk::mox::moxClientInterface& client,
                             const std::string& bucket) {
  // A cache hit answers true without any network request.
  if (GetEndpointOfBucketFromCache(config, bucket)) return true;
  Error err = client.HeadBucket(bucket);
  if (!err) return true;
  if (err.IsService() && err.status() == 404) return false;
  // A 403 means the bucket exists but this account may not read it, so it still counts as
  // existing.
  if (err.IsService() && err.status() == 403) return true;
  return std::unexpected(err);
}

std::pair<std::vector<DeleteFailure>, Error> multiDeleteObjectsWithRetry(sdk::mox::moxClientInterface& client,
                                                                         const std::vector<std::string>& keys,
                                                                         const std::string& bucket) {
  RZ_INFOF("start multi delete objects: %s", fmt::format("{}", fmt::join(keys, " ")));
  auto first = SendBatch(client, bucket, keys);
  if (!first) return {{}, first.error()};
  std::vector<DeleteFailure> result;
  if (first->empty()) return {result, {}};

  RZ_DEBUGF("Failed to delete:\n");
  std::vector<std::string> retry;
  for (const auto& f : *first) {
    // Deleting again would not help a missing key, so NoSuchKey is final and is not retried.
    if (f.Code == NoSuchKey) {
      LogFailure(f);
      result.push_back(f);
    } else {
      retry.push_back(f.Key);
    }
  }
  if (retry.empty()) return {result, {}};

  auto second = SendBatch(client, bucket, retry);
  // On a failed retry, the whole first answer is returned, including the NoSuchKey entries already
  // copied into result.
  if (!second) return {*first, second.error()};
  for (const auto& f : *second) {
    LogFailure(f);
    result.push_back(f);
  }
  // Example: keys a, b, c; the first answer fails a with NoSuchKey and b with another code; only b
  // is resent; if b then succeeds, the result is [a].
  return {result, {}};
}

void printDelResult(const console::Console& console, const std::string& bucket,
                    const std::vector<std::string>& batch, const std::vector<DeleteFailure>& failures) {
  // Quiet mode returns before sorting, so that work is skipped.
  if (console.quiet) return;
  std::vector<std::string> failed;
  for (const auto& f : failures) failed.push_back(f.Key);
  // The merge below needs both lists ascending; batch is assumed already sorted. Example: batch
  // [a, b, c], failed [b] prints deleted a, failed b, then deleted c from the tail loop.
  std::sort(failed.begin(), failed.end());
  size_t i = 0, j = 0;
  while (i < batch.size() && j < failed.size()) {
    if (batch[i] == failed[j]) {
      console.printIfNotQuiet("Failed delete object: %s%s/%s\n", "mox:/", bucket, batch[i]);
      ++i;
      ++j;
    } else if (batch[i] < failed[j]) {
      console.printIfNotQuiet("Delete object: %s%s/%s\n", "mox:/", bucket, batch[i]);
      ++i;
    } else {
      // A failed key that sorts before the current batch key is skipped and gets no line.
      ++j;
    }
  }
  for (; i < batch.size(); ++i) console.printIfNotQuiet("Delete object: %s%s/%s\n", "mox:/", bucket, batch[i]);
  // Failed keys that sort after the last batch key are printed as list lines.
  for (; j < failed.size(); ++j) console.printIfNotQuiet("Del list: '%s'\n", failed[j]);
}

Error utilDeleteObject(sdk::mox::moxClientInterface& client, const std::string& bucket, const std::string& key,
                       const console::Console& console) {
  // On error, nothing is printed for this key.
  if (Error err = client.DeleteObject(bucket, key)) return err;
  console.printIfNotQuiet("Delete object: %s%s/%s\n", "mox:/", bucket, key);
  return {};
}

}  // namespace rz::service
