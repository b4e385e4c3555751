// The sync strategies: each decides for one pair of entries (either may be
// absent) whether an operation is due, and names that operation. Entries on
// both sides are judged by time and size, CRC-32, or both; entries only at the
// source are always copied; entries only at the destination are deleted unless
// the delete filter protects them.
#pragma once

#include <memory>
#include <string>

#include "listing/file_detail.h"
#include "listing/filter.h"
#include "service/mox_client_process.h"
#include "sync/sync_args.h"
#include "util/error.h"

namespace rz::sync {

// What a strategy's yes asks for; None in error and end items.
enum class SyncOperation { None, Copy, Delete };
inline constexpr SyncOperation operateCmdCopy = SyncOperation::Copy;
inline constexpr SyncOperation operateCmdDelete = SyncOperation::Delete;

// REQUIRES: shouldSync is called from one thread at a time.
class syncStrategyInfterface {
 public:
  virtual ~syncStrategyInfterface() = default;
  virtual SyncOperation genSyncFunc() const = 0;
  virtual Result<bool> shouldSync(const listing::fileDetail* src, const listing::fileDetail* dst) = 0;
};

// Copies when the destination is older, or as old with another size.
class sizeAndLastModifiedSync final : public syncStrategyInfterface {
 public:
  SyncOperation genSyncFunc() const override { return operateCmdCopy; }
  Result<bool> shouldSync(const listing::fileDetail* src, const listing::fileDetail* dst) override;
};

// The CRC-32 of each side: of the file's content for a local side, as stored
// with the object for a MOX side. Copies unless the source CRC is known and
// equal, so an object stored without a CRC is always copied.
class crc32Sync : public syncStrategyInfterface {
 public:
  crc32Sync(SyncSide srcType, SyncSide dstType, std::string srcBucketName, std::string dstBucketName,
            std::shared_ptr<service::moxClientInterface> srcMoxClient, std::shared_ptr<service::moxClientInterface> dstMoxClient);
  SyncOperation genSyncFunc() const override { return operateCmdCopy; }
  Result<bool> shouldSync(const listing::fileDetail* src, const listing::fileDetail* dst) override;

 protected:
  SyncSide srcType;
  SyncSide dstType;
  std::string srcBucketName;
  std::string dstBucketName;
  std::shared_ptr<service::moxClientInterface> srcMoxClient;  // absent for a local source
  std::shared_ptr<service::moxClientInterface> dstMoxClient;
};

// Time and size first; CRC-32 only where they say the entry may differ.
class sizeAndLastModifiedAndCrc32Sync final : public crc32Sync {
 public:
  using crc32Sync::crc32Sync;
  Result<bool> shouldSync(const listing::fileDetail* src, const listing::fileDetail* dst) override;
};

class alwaysSync final : public syncStrategyInfterface {
 public:
  SyncOperation genSyncFunc() const override { return operateCmdCopy; }
  Result<bool> shouldSync(const listing::fileDetail* src, const listing::fileDetail* dst) override;
};

// Deletes an entry found only at the destination, unless the delete filter
// leaves its path ("bucket/key" for a MOX destination) out.
class deleteDstSync final : public syncStrategyInfterface {
 public:
  deleteDstSync(std::shared_ptr<const listing::moxFilter> deleteFilter, SyncSide dstType, std::string dstBucketName);
  SyncOperation genSyncFunc() const override { return operateCmdDelete; }
  Result<bool> shouldSync(const listing::fileDetail* src, const listing::fileDetail* dst) override;

 private:
  std::shared_ptr<const listing::moxFilter> deleteFilter;
  SyncSide dstType;
  std::string dstBucketName;
};

}  // namespace rz::sync
