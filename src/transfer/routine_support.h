// Pieces the three multipart routines share: their settings, their progress
// bar on the console, and the record and bar clean-up on every way out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sdk/mox/client.h"
#include "transfer/breakpoint_record.h"
#include "util/bar.h"
#include "util/channel.h"
#include "util/error.h"

namespace rz::transfer {

// The part size setting in bytes, or nothing when no provider knows it.
std::optional<int64_t> PartSizeSetting();
// The thread number setting, or nothing when no provider knows it.
std::optional<int64_t> ThreadNumSetting();

// Starts a multipart upload with the storage class when the record starts
// afresh and stores its id there; a resumed record keeps its own id.
Error EnsureUploadId(MultiTaskContent& record, sdk::mox::moxClientInterface& client, const std::string& bucket,
                     const std::string& key, const std::string& storageClass);

// A bar of total steps on the console, silent under Quiet or DisableBar.
Result<std::shared_ptr<util::Bar>> NewConsoleBar(int64_t total, const std::string& label);

// Registers the bar with the Finisher; on destruction draws its last line and
// takes it out again.
class BarRegistration {
 public:
  explicit BarRegistration(std::shared_ptr<util::Bar> bar);
  ~BarRegistration();
  BarRegistration(const BarRegistration&) = delete;
  BarRegistration& operator=(const BarRegistration&) = delete;

 private:
  std::shared_ptr<util::Bar> bar_;
};

// Registers the record with the Finisher; on destruction writes unsaved
// progress and takes it out again, logging failedRemoval when that fails.
class RecordRegistration {
 public:
  RecordRegistration(std::shared_ptr<MultiTaskContent> record, std::string failedRemoval);
  ~RecordRegistration();
  RecordRegistration(const RecordRegistration&) = delete;
  RecordRegistration& operator=(const RecordRegistration&) = delete;

 private:
  std::shared_ptr<MultiTaskContent> record_;
  std::string failedRemoval_;
};

// A part that is in on the service, with the ETag it answered.
struct PartResult {
  int64_t number = 0;
  std::string etag;
};

// The end of a multipart upload or copy: waits for every part's result (an
// empty one means the part failed, and its error in errors ends it), completes
// the upload with the parts in order, draws the bar's last step and drops the
// record. source names where the parts came from in the DEBUG lines.
Error CompleteFromResults(util::Channel<std::optional<PartResult>>& results, util::Channel<Error>& errors,
                          int64_t partsNum, sdk::mox::moxClientInterface& client, const std::string& bucket,
                          const std::string& key, const std::string& uploadId, util::Bar& bar,
                          MultiTaskContent& record, const std::string& source);

// Positional write of all of data at offset.
Error PwriteAll(int fd, const char* data, size_t size, int64_t offset, const std::string& path);

}  // namespace rz::transfer
