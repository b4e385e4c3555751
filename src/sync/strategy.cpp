/*
 * Implements the shouldSync decisions of the sync strategies. The time-size rule compares
 * modification time first and size second. The CRC rule fetches a CRC-32 for each side, computing
 * it from the file for a local side and reading it from object metadata for a MOX side. The
 * combined rule applies the time-size test first and pays for the CRC only when the entry may
 * differ. Each decision is logged at debug level with both paths and the values compared.
 */
#include "sync/strategy.h"

#include <fmt/printf.h>

#include "listing/object_list_iterator.h"
#include "transfer/handler.h"
#include "listing/local_path.h"
#include "listing/filter.h"
#include "sync/sync_args.h"
#include "util/log.h"

namespace rz::sync {

using namespace rz::service;
using namespace rz::listing;
using namespace rz::transfer;

namespace {

// Its six printf slots are filled by LogTimeSize, and the verdict text is appended after them.
constexpr const char* kTimeSizeLine =
    "src path: %s, dst path %s src size: %d, dst size %d src lastModified: %d, dst lastModified %d ";

void LogTimeSize(const fileDetail& s, const fileDetail& d, bool sync) {
  RZ_DEBUGF(std::string(kTimeSizeLine) + (sync ? "should sync" : "should not sync"), s.path, d.path, s.size, d.size,
            s.mtime, d.mtime);
}

Result<std::string> Crc32Of(const fileDetail& entry, SyncSide type, const std::string& bucket,
                            const std::shared_ptr<moxClientInterface>& client) {
  // A local entry is read through realPath when that is set, otherwise through its listed path.
  if (type == SyncSide::Local) return getCrc32OfLocalFile(entry.realPath.empty() ? entry.path : entry.realPath);
  if (!client) return std::unexpected(Error::Message("no client for bucket " + bucket));
  // A MOX side needs a client; the CRC is the one stored in the object's metadata and may be
  // empty.
  auto meta = getObjectMeta(*client, bucket, entry.path);
  if (!meta) {
    // Gone since it was listed: that entry fails, the sync goes on, as for a
    // local file that vanished.
    if (meta.error().IsService() && meta.error().code() == "NoSuchKey") {
      return std::unexpected(Error::FileSystem(fmt::sprintf("mox:/%s/%s: no such object", bucket, entry.path), true));
    }
    return std::unexpected(meta.error());
  }
  return meta->crc32;
}

}  // namespace

Result<bool> sizeAndLastModifiedSync::shouldSync(const fileDetail* src, const fileDetail* dst) {
  // A missing side means this strategy does not apply, so nothing is copied.
  if (src == nullptr || dst == nullptr) return false;
  // With a source mtime of 100: a destination at 90 is copied; one at 100 is copied only when the
  // sizes differ; one at 110 is never copied, whatever its size.
  const bool sync = dst->mtime < src->mtime || (dst->mtime == src->mtime && dst->size != src->size);
  LogTimeSize(*src, *dst, sync);
  return sync;
}

crc32Sync::crc32Sync(SyncSide srcType, SyncSide dstType, std::string srcBucketName, std::string dstBucketName,
                     std::shared_ptr<moxClientInterface> srcMoxClient,
                     std::shared_ptr<moxClientInterface> dstMoxClient)
    : srcType(srcType),
      dstType(dstType),
      srcBucketName(std::move(srcBucketName)),
      dstBucketName(std::move(dstBucketName)),
      srcMoxClient(std::move(srcMoxClient)),
      dstMoxClient(std::move(dstMoxClient)) {}

Result<bool> crc32Sync::shouldSync(const fileDetail* src, const fileDetail* dst) {
  if (src == nullptr || dst == nullptr) return false;
  auto srcCrc = Crc32Of(*src, srcType, srcBucketName, srcMoxClient);
  if (!srcCrc) return std::unexpected(srcCrc.error());
  auto dstCrc = Crc32Of(*dst, dstType, dstBucketName, dstMoxClient);
  if (!dstCrc) return std::unexpected(dstCrc.error());
  // An empty source CRC forces a copy, even when the destination's CRC is empty too.
  const bool sync = srcCrc->empty() || *srcCrc != *dstCrc;
  RZ_DEBUGF(std::string("src path: %s, dst path %s src crc32 is : %s, dst crc32 is %s ") +
                (sync ? "should sync" : "should not sync"),
            src->path, dst->path, *srcCrc, *dstCrc);
  return sync;
}

Result<bool> sizeAndLastModifiedAndCrc32Sync::shouldSync(const fileDetail* src, const fileDetail* dst) {
  if (src == nullptr || dst == nullptr) return false;
  // The reverse of the time-size test: a source that is older, or that has the same time and size,
  // is skipped without fetching any CRC. A source at 100 with a destination at 90 goes on to
  // compare CRCs.
  if (src->mtime < dst->mtime || (src->mtime == dst->mtime && src->size == dst->size)) {
    LogTimeSize(*src, *dst, false);
    return false;
  }
  return crc32Sync::shouldSync(src, dst);
}

Result<bool> alwaysSync::shouldSync(const fileDetail* src, const fileDetail*) {
  RZ_DEBUGF(src != nullptr ? "should sync" : "should not sync");
  // Copies whenever a source entry exists; the destination entry is ignored.
  return src != nullptr;
}

deleteDstSync::deleteDstSync(std::shared_ptr<const moxFilter> deleteFilter, SyncSide dstType,
                             std::string dstBucketName)
    : deleteFilter(std::move(deleteFilter)), dstType(dstType), dstBucketName(std::move(dstBucketName)) {}

Result<bool> deleteDstSync::shouldSync(const fileDetail* src, const fileDetail* dst) {
  // Only entries missing at the source and present at the destination are candidates for deletion.
  if (src != nullptr) {
    RZ_DEBUGF("src object %s existing, should not delete dst object", src->path);
    return false;
  }
  if (dst == nullptr) {
    RZ_DEBUGF("dst is nil, should not delete dst object");
    return false;
  }
  if (!deleteFilter) {
    RZ_DEBUGF("delete dst %s", dst->path);
    return true;
  }
  // A MOX destination is matched as "bucket/key" so that patterns can name the bucket; for
  // example, bucket b and key x/y give "b/x/y". A local destination is matched by its listed path.
  const std::string path = dstType == SyncSide::Mox ? dstBucketName + "/" + dst->path : dst->path;
  auto excluded = deleteFilter->PatternFilter(path);
  // A filter error is passed back rather than read as either keep or delete.
  if (!excluded) return std::unexpected(excluded.error());
  if (*excluded) {
    RZ_DEBUGF("dst %s is filtered out, shuld not delete ", dst->path);
    return false;
  }
  RZ_DEBUGF("dst %s not be filtered out, shuld delete ", dst->path);
  return true;
}

}  // namespace rz::sync
