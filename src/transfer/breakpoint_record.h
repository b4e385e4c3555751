// The progress record of one large transfer done in parts (multipart upload,
// ranged download, multipart copy): the part layout, the finished parts and the
// id that ties them together, kept on disk as a small JSON file so that a
// broken-off transfer resumes with its missing parts. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "transfer/environment.h"
#include "transfer/transfer_lock.h"
#include "util/error.h"
#include "util/finisher.h"

namespace rz::transfer {

inline constexpr const char* kTypeLocal = "local";
inline constexpr const char* kTypeMox = "mox";

struct CompletePartInfo {
  int64_t PartNumberId = 0;
  std::string ETag;
  bool operator==(const CompletePartInfo&) const = default;
};

// The file form of the record.
struct BreakPointRecord {
  std::string Md5Val;
  std::string UploadId;
  int64_t SrcFileSize = 0;
  int64_t SrcFileLastModified = 0;
  int64_t PartsNum = 0;
  int64_t PartSize = 0;
  std::vector<CompletePartInfo> CompltePartList;
  int64_t RecordTime = 0;
  // The version of the source object the parts come from (a download's or a
  // copy's; empty for uploads): "sourceETag", written after the others and
  // only when set, so older readers skip it.
  std::string SourceETag;
  bool operator==(const BreakPointRecord&) const = default;
};

// Compact JSON on one line, keys in file order, no line break at the end.
std::string EncodeBreakPointRecord(const BreakPointRecord& record);
// Reads the first JSON value of text (keys matched without regard to case);
// whatever follows it is ignored.
Result<BreakPointRecord> DecodeBreakPointRecord(std::string_view text);

// "rirazo.temp." + contentId: the name of a download's temporary file.
std::string TempFileName(const std::string& contentId);

// "mox:/" + bucket + "/" + key, the form a MOX location takes in a record id.
std::string MoxLocation(const std::string& bucket, const std::string& key);

// Shared by the transfer routine, its workers, its flush task and the
// Finisher; make it with std::make_shared. Destroying it stops the flush task.
class MultiTaskContent final : public util::CompleteFuncInter {
 public:
  // Without an environment no record can be kept: init fails.
  explicit MultiTaskContent(Environment env = {}) : env_(std::move(env)) {}
  ~MultiTaskContent() override;
  MultiTaskContent(const MultiTaskContent&) = delete;
  MultiTaskContent& operator=(const MultiTaskContent&) = delete;

  // Takes the transfer's lock (a second process asking for the same transfer
  // is refused here, before it reads or changes the record), loads a valid
  // record or starts afresh (needRestart), then starts the flush task. For a "local" side the key is the local path and the bucket is
  // empty. REQUIRES: called once, before any other method.
  Error init(const std::string& srcBucketName, const std::string& srcObjectKey, const std::string& dstBucketName,
             const std::string& dstObjectKey, const std::string& srcType, const std::string& dstType,
             const std::string& md5Val, int64_t srcFileSize, int64_t srcFileLastModified, bool restart,
             int64_t initPartSize);

  std::optional<CompletePartInfo> partIsFinish(int64_t partNumber) const;
  Error finishPart(int64_t partNumber, const std::string& etag);
  // partSize and partsNum from initPartSize and srcFileSize (at most 10000 parts).
  void getPartInfo();
  bool breakPointRecordIsValid(const BreakPointRecord& record) const;
  BreakPointRecord snapshot() const;
  // Writes record whole to a new file beside the record file and renames it
  // over, owner-only; after complete() it writes nothing.
  Error flush(const BreakPointRecord& record);

  // Write the record when parts finished since it was last written.
  Error Flush();
  Error Exit() override;
  // Deletes the record file or, when there is none, a download's temporary file.
  Error Remove();
  // The transfer is done: removes the record file for good.
  Error complete();
  // contentId, or "content ID is empty!".
  Result<std::string> GetId() override;
  int64_t GetFinshPartNum() const;

  const std::string& contentId() const { return contentId_; }
  const std::string& srcFilePath() const { return srcFilePath_; }
  const std::string& dstFilePath() const { return dstFilePath_; }
  const std::string& breakPointPath() const { return breakPointPath_; }
  bool needRestart() const { return needRestart_; }
  int64_t partSize() const { return partSize_; }
  int64_t partsNum() const { return partsNum_; }
  std::string uploadId() const;
  void setUploadId(std::string id);
  // The source object's ETag as the record knows it: the one a resumed record
  // kept, or the one set for a fresh transfer; written with the record.
  std::string sourceETag() const;
  void setSourceETag(std::string etag);
  // Runs before every write of the record, which is not written when it
  // fails: makes durable the data that the parts the record claims point to.
  void setBeforeWrite(std::function<Error()> before);

 private:
  const Environment env_;
  struct Snapshot {
    BreakPointRecord record;
    uint64_t generation = 0;
  };
  Snapshot takeSnapshot() const;
  Error flushSnapshot(const Snapshot& snap);
  bool hasUnsavedProgress() const;
  Error removeLocked();  // REQUIRES: flushLock held
  // Makes the record folder and takes the transfer's lock (init).
  Error lockTransfer();
  // Takes the layout and the usable parts of a valid record (init).
  void resumeFrom(const BreakPointRecord& record);
  void startBackgroundFlush(std::chrono::milliseconds period);

  std::string contentId_;
  std::string srcType_, dstType_;
  std::string srcFilePath_, dstFilePath_;
  std::string srcBucketName_, srcObjectKey_, dstBucketName_, dstObjectKey_;
  std::string md5Val_;
  std::string uploadId_;  // under rwmutex_
  std::string sourceETag_;  // under rwmutex_
  std::string breakPointPath_;
  int64_t srcFileSize_ = 0;
  int64_t srcFileLastModified_ = 0;
  int64_t partSize_ = 0;
  int64_t partsNum_ = 0;
  int64_t initPartSize_ = 0;
  std::atomic<int64_t> lastFlushTime_{0};
  std::atomic<int64_t> lastFinshPartTime_{0};
  int64_t compltePartNum_ = 0;                          // under rwmutex_
  std::map<int64_t, CompletePartInfo> compltePartList_;  // under rwmutex_
  std::atomic<bool> isDirty_{false};
  bool needRestart_ = true;
  // Progress is told by a count of finished parts rather than by seconds, so a
  // part that finishes in the second of the last write is still written.
  std::atomic<uint64_t> finishGeneration_{0};
  std::atomic<uint64_t> flushedGeneration_{0};
  bool completed_ = false;  // under flushLock_
  std::function<Error()> beforeWrite_;  // under flushLock_
  mutable std::shared_mutex rwmutex_;
  std::mutex flushLock_;

  TransferLock lock_;  // held from init until the record goes
  // A plain flag and condition variable, not a stop_token: with MinGW's
  // libstdc++ a stop callback that a thread unregisters while another runs
  // it now and then waits for ever (its semaphore misses the wake-up).
  std::mutex waitMutex_;
  std::condition_variable waitCv_;
  bool stopping_ = false;  // under waitMutex_
  std::thread flushTask_;  // last: stopped and joined before the rest goes
};

}  // namespace rz::transfer
