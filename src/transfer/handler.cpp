#include "transfer/handler.h"

#include <algorithm>
#include <ctime>

#include <fmt/ranges.h>

#include "service/bucket_endpoint.h"
#include "service/errors.h"
#include "listing/object_list_iterator.h"
#include "console/output.h"
#include "util/log.h"
#include "util/digest.h"
#include "util/timeutil.h"

namespace rz::transfer {

using namespace rz::console;
using namespace rz::service;
using namespace rz::listing;

namespace {

constexpr int64_t kDeleteBatch = 500;

// A multi-delete whose answer was empty deleted every key.
Result<std::vector<DeleteFailure>> SendBatch(moxClientInterface& client, const std::string& bucket,
                                             const std::vector<std::string>& keys) {
  auto r = client.DeleteMultipleObjectsFromKeyList(bucket, keys);
  if (!r) {
    if (r.error().IsEndOfInput()) return std::vector<DeleteFailure>{};
    return std::unexpected(r.error());
  }
  return r->Errors.value_or(std::vector<DeleteFailure>{});
}

void LogFailure(const DeleteFailure& f) {
  RZ_DEBUGF("    %s, code: %s, Message: %s", f.Key, f.Code, f.Message);
}

// Keeps a non-owning client alive for the lister thread (the caller outlives it).
std::shared_ptr<moxClientInterface> Borrowed(moxClientInterface& client) {
  return std::shared_ptr<moxClientInterface>(&client, [](moxClientInterface*) {});
}

}  // namespace

Result<bool> cliHandler::doesBucketExist(moxClientInterface& client, const std::string& bucket) {
  if (GetEndpointOfBucketFromCache(bucket)) return true;
  Error err = client.HeadBucket(bucket);
  if (!err) return true;
  if (err.IsService() && err.status() == 404) return false;
  if (err.IsService() && err.status() == 403) return true;
  return std::unexpected(err);
}

std::pair<std::vector<DeleteFailure>, Error> cliHandler::multiDeleteObjectsWithRetry(
    moxClientInterface& client, const std::vector<std::string>& keys, const std::string& bucket) {
  RZ_INFOF("start multi delete objects: %s", fmt::format("{}", fmt::join(keys, " ")));
  auto first = SendBatch(client, bucket, keys);
  if (!first) return {{}, first.error()};
  std::vector<DeleteFailure> result;
  if (first->empty()) return {result, {}};

  RZ_DEBUGF("Failed to delete:\n");
  std::vector<std::string> retry;
  for (const auto& f : *first) {
    if (f.Code == NoSuchKey) {
      LogFailure(f);
      result.push_back(f);
    } else {
      retry.push_back(f.Key);
    }
  }
  if (retry.empty()) return {result, {}};

  auto second = SendBatch(client, bucket, retry);
  if (!second) return {*first, second.error()};
  for (const auto& f : *second) {
    LogFailure(f);
    result.push_back(f);
  }
  return {result, {}};
}

void cliHandler::printDelResult(const std::string& bucket, const std::vector<std::string>& batch,
                                const std::vector<DeleteFailure>& failures) {
  if (console_->quiet) return;
  std::vector<std::string> failed;
  for (const auto& f : failures) failed.push_back(f.Key);
  std::sort(failed.begin(), failed.end());
  size_t i = 0, j = 0;
  while (i < batch.size() && j < failed.size()) {
    if (batch[i] == failed[j]) {
      console_->printIfNotQuiet("Failed delete object: %s%s/%s\n", "mox:/", bucket, batch[i]);
      ++i;
      ++j;
    } else if (batch[i] < failed[j]) {
      console_->printIfNotQuiet("Delete object: %s%s/%s\n", "mox:/", bucket, batch[i]);
      ++i;
    } else {
      ++j;
    }
  }
  for (; i < batch.size(); ++i) console_->printIfNotQuiet("Delete object: %s%s/%s\n", "mox:/", bucket, batch[i]);
  for (; j < failed.size(); ++j) console_->printIfNotQuiet("Del list: '%s'\n", failed[j]);
}

std::pair<int64_t, Error> cliHandler::multiDeleteDir(moxClientInterface& client, const std::string& bucket,
                                                     const std::string& prefix) {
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
    printDelResult(bucket, batch, failures);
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
    if (!item->file) continue;
    batch.push_back(item->file->path);
    if (static_cast<int64_t>(batch.size()) == kDeleteBatch) {
      if (Error err = send()) return {deleted, err};
    }
  }
  if (someFailed) return {deleted, Error::Message("Failed to delete some objects")};
  return {deleted, {}};
}

Error cliHandler::utilDeleteObject(moxClientInterface& client, const std::string& bucket, const std::string& key) {
  if (Error err = client.DeleteObject(bucket, key)) return err;
  console_->printIfNotQuiet("Delete object: %s%s/%s\n", "mox:/", bucket, key);
  return {};
}

Result<std::string> GetObjectMd5(moxClientInterface& client, const std::string& bucket,
                                             const std::string& key, const std::vector<int64_t>& ranges,
                                             ObjectIdentity* seen) {
  if (ranges.empty() || ranges.size() % 2 != 0) return std::unexpected(Error::Message("Invalid ranges"));
  digest::Md5 md5;
  for (size_t i = 0; i < ranges.size(); i += 2) {
    const int64_t start = ranges[i], end = ranges[i + 1];
    auto object = client.GetObject(bucket, key, nullptr, {start, end});
    if (!object) return std::unexpected(object.error());
    if (seen != nullptr && i == 0) {
      *seen = ObjectIdentity{object->ETag, object->Crc32};
    } else if (seen != nullptr && !seen->etag.empty() && object->ETag != seen->etag) {
      object->Body->Close();
      return std::unexpected(ObjectChanged(bucket, key, seen->etag, object->ETag));
    }
    struct CloseBody {
      sdk::Stream body;
      ~CloseBody() {
        if (body) body->Close();
      }
    } closer{object->Body};
    int64_t copied = 0;
    char buf[64 * 1024];
    for (;;) {
      auto n = object->Body->Read(buf, sizeof buf);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      md5.Update(std::string_view(buf, *n));
      copied += static_cast<int64_t>(*n);
    }
    if (copied != end - start + 1) {
      return std::unexpected(Error::Message(fmt::sprintf("get %d bytes intead %d from %s where start is %d and end is %d",
                                                         copied, end - start + 1, "mox:/" + bucket + "/" + key, start,
                                                         end)));
    }
  }
  return digest::HexEncode(md5.Finish());
}

Error ObjectChanged(const std::string& bucket, const std::string& key, const std::string& was,
                    const std::string& now) {
  return Error::Message(fmt::sprintf("mox:/%s/%s changed during its download (its ETag was %s and is now %s); "
                                     "download it again",
                                     bucket, key, was, now.empty() ? "missing" : now));
}


}  // namespace rz::transfer
