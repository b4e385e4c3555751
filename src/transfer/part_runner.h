// The skeleton the three multipart routines share: the breakpoint record and
// the progress bar, both registered with the Finisher while they live; the
// pool of workers behind T tokens; the dispatch of the parts the record lacks;
// a few more attempts at a part whose failure may pass; the collection of every
// part's result; and the stop of all workers at the first error. A routine
// supplies how one part moves and what the finished parts become.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/bar.h"
#include "console/output.h"
#include "sdk/mox/client.h"
#include "transfer/breakpoint_record.h"
#include "transfer/part_buffers.h"
#include "transfer/routine_support.h"
#include "util/error.h"

namespace rz::transfer {

// One part on its way to a worker.
struct PartJob {
  int64_t number = 0;
  int64_t first = 0;   // its first byte in the source
  int64_t length = 0;  // its length in bytes
  PartBuffers::Lease bytes;  // filled by the reader, when the routine has one
  std::string contentMd5;    // Base64 MD5 of bytes, when the reader computed it
  std::optional<uint32_t> crc;  // CRC-32 of bytes, when the reader computed it
};

// What one attempt at a part came to.
struct PartAttempt {
  Error error;
  std::string etag;             // entered in the record on success
  std::optional<uint32_t> crc;  // the CRC-32 of the part's bytes, when they passed through
  bool mayRetry = false;        // the failure may pass on another attempt
  bool namesPart = false;       // the error names the part already
};

// A part that is in: the ETag the record keeps, and its CRC-32 unless an
// earlier run moved it.
struct PartDone {
  int64_t number = 0;
  std::string etag;
  std::optional<uint32_t> crc;
};

// Reads parts on the dispatcher before they go to a worker: several side by
// side, each handed on as soon as its own bytes are in, so sending overlaps
// reading and the side-by-side digests stay as wide as the free buffers allow.
class PartReader {
 public:
  virtual ~PartReader() = default;
  // Takes the job in when a buffer is free; waits for one only when wait is
  // set. False, with the job untouched, when none is free.
  virtual bool Begin(PartJob& job, bool wait) = 0;
  // Moves every part begun a piece further and appends those now whole to
  // ready; an error ends the run.
  virtual Error Advance(std::vector<PartJob>& ready) = 0;
  // Parts begun and not yet handed on.
  virtual size_t reading() const = 0;
};

struct PartRoutine {
  // Reads the parts on the dispatcher, at most group of them at once; without
  // one, a worker's move gets the part as numbers alone.
  PartReader* reader = nullptr;
  int64_t group = 1;
  // Parts the reader waits to begin together once it has nothing else to do:
  // a routine that holds a buffer per part keeps this within the buffers the
  // workers cannot hold.
  int64_t burst = 1;
  // One attempt at a part, on a worker. stop turns true once the run ends.
  std::function<PartAttempt(PartJob&, const std::atomic<bool>& stop)> move;
  // "uploaded f => mox:/b/k": how the DEBUG line of a skipped part ends.
  std::string skipped;
  // "mox:/b/k": the transfer, as the errors of a part that keeps failing name it.
  std::string what;
};

class PartRun {
 public:
  explicit PartRun(const Environment& env) : env_(env) {}
  PartRun(const PartRun&) = delete;
  PartRun& operator=(const PartRun&) = delete;

  // Makes the breakpoint record and registers it with the Finisher; on every
  // way out it is written if it has unsaved progress and taken out again,
  // logging failedRemoval when that fails.
  Error OpenRecord(const std::string& srcBucket, const std::string& srcKey, const std::string& dstBucket,
                   const std::string& dstKey, const std::string& srcType, const std::string& dstType,
                   const std::string& fingerprint, int64_t size, int64_t mtime, bool restart, int64_t partSize,
                   const std::function<std::string(const MultiTaskContent&)>& failedRemoval);
  // A bar of partsNum + 1 steps showing the parts done, closed on every way out.
  // REQUIRES: OpenRecord succeeded.
  Error ShowBar(const std::string& label, const console::Console& console);

  // Moves every part the record lacks through at most threads workers; the
  // parts of the earlier runs come first from the record. Every part's result
  // in part order, or the first error once every worker has stopped.
  // REQUIRES: ShowBar succeeded; threads >= 1.
  Result<std::vector<PartDone>> Run(int64_t threads, const PartRoutine& routine);

  // The last step on the bar, and the record gone for good.
  void Complete();
  // Completes the multipart upload with the parts in order, then Complete().
  // source names where the parts came from in the DEBUG lines.
  Error CompleteUpload(const std::vector<PartDone>& parts, sdk::mox::moxClientInterface& client,
                       const std::string& bucket, const std::string& key, const std::string& uploadId,
                       const std::string& source, const CompletionChecks& checks = {});

  MultiTaskContent& record() { return *record_; }
  console::Bar& bar() { return **bar_; }

 private:
  void Work(PartJob& job, const PartRoutine& routine);

  const Environment& env_;
  std::shared_ptr<MultiTaskContent> record_;
  int64_t size_ = 0;
  std::optional<RecordRegistration> recordRegistration_;
  std::optional<std::shared_ptr<console::Bar>> bar_;
  std::optional<BarRegistration> barRegistration_;
  std::atomic<bool> stop_{false};
  std::unique_ptr<util::Channel<PartDone>> done_;
  std::unique_ptr<util::Channel<Error>> errors_;
};

}  // namespace rz::transfer
