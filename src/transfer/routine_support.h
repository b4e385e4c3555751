// Pieces the three multipart routines share: their settings, their progress
// bar on the console, and the record and bar clean-up on every way out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/mox/client.h"
#include "transfer/breakpoint_record.h"
#include "console/bar.h"
#include "console/output.h"
#include "util/channel.h"
#include "util/digest.h"
#include "util/error.h"

namespace rz::transfer {

// The part size setting in bytes, or nothing when no provider knows it.
std::optional<int64_t> PartSizeSetting(const Environment& env);
// The thread number setting, or nothing when no provider knows it.
std::optional<int64_t> ThreadNumSetting(const Environment& env);

// Starts a multipart upload with the storage class when the record starts
// afresh and stores its id there; a resumed record keeps its own id.
Error EnsureUploadId(MultiTaskContent& record, sdk::mox::moxClientInterface& client, const std::string& bucket,
                     const std::string& key, const std::string& storageClass);

// A bar of total steps on the console, silent unless the console shows bars.
Result<std::shared_ptr<console::Bar>> NewConsoleBar(int64_t total, const std::string& label,
                                                    const console::Console& console);

// Registers the bar with the Finisher; on destruction draws its last line and
// takes it out again.
class BarRegistration {
 public:
  explicit BarRegistration(std::shared_ptr<console::Bar> bar);
  ~BarRegistration();
  BarRegistration(const BarRegistration&) = delete;
  BarRegistration& operator=(const BarRegistration&) = delete;

 private:
  std::shared_ptr<console::Bar> bar_;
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

// Checks of a source around the completion of its upload: before runs once
// every part is in and may stop the completion; after runs once the upload is
// complete (and its record dropped) and may still fail the transfer.
struct CompletionChecks {
  std::function<Error()> before;
  std::function<Error()> after;
  // Whether the object at the key is already what the completion makes, by a
  // digest the service keeps: asked when a completion tried again finds the
  // upload gone, as when the answer to the first attempt was cut off after
  // the service had done it. False when it cannot tell.
  std::function<Result<bool>()> alreadyComplete;
};

// Whether a call that changes nothing when made twice (initiate, complete)
// is made again after err: an answer cut off or unreadable.
bool CallMayBeRepeated(const Error& err);

// The CRC-32 of length bytes of fd at offset, read again from the file; path
// names it in errors. Ending early is an end-of-input error.
Result<uint32_t> CrcOfFileRange(int fd, const std::string& path, int64_t offset, int64_t length);

// The CRC-32 of the first size bytes of fd, read back from the file by up to
// pieces threads side by side, each over its own stretch.
Result<uint32_t> CrcOfFile(int fd, const std::string& path, int64_t size, int64_t pieces);

struct PartDone;
// The CRC-32 of the size bytes of fd cut in parts of partSize bytes, combined
// from the CRC each part brought; parts without one are read again from fd.
Result<uint32_t> CrcOfParts(int fd, const std::string& path, int64_t size, int64_t partSize,
                            const std::vector<PartDone>& parts);

// A failure of one part that a new attempt may cure: an answer cut off or
// unreadable, not a refusal of the service and not a local file error.
bool PartMayBeRetried(const Error& err);
// How many more times a part is tried after such a failure, and the wait
// before attempt number attempts + 1 (the client's back-off).
inline constexpr int kPartRetries = 3;
void WaitBeforePartRetry(const Error& err, int attempts);

// Success when the file at filePath still has the size and modification time
// an upload to bucket/key started from; otherwise the error that says it changed.
Error CheckUnchanged(const std::string& filePath, const std::string& bucket, const std::string& key, int64_t size,
                     int64_t mtime);

// A file's size and modification time at the file system's full resolution
// (nanoseconds where it keeps them): two equal stamps are the best a look at
// the status can say for an unchanged file.
struct FileStamp {
  int64_t size = 0;
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};
Result<FileStamp> StampOf(const std::string& path);

// The error of an upload whose file changed while it went up; why says how
// the change was seen.
Error FileChangedDuringUpload(const std::string& filePath, const std::string& bucket, const std::string& key,
                              const std::string& why);

// Renames the finished temporary file over target. When they lie on different
// file systems the file is copied into a temporary name beside target first
// and renamed there, so target is never seen half written and the temporary
// file stays until target is complete.
Error MoveIntoPlace(const std::string& temp, const std::string& target);

// Positional write of all of data at offset.
Error PwriteAll(int fd, const char* data, size_t size, int64_t offset, const std::string& path);

// Reads the answer to a ranged read of bytes start..end (inclusive) of
// mox:/bucket/key into md5, to its end; fewer or more bytes fail it.
Error AddRangeToMd5(sdk::ReadCloser& body, digest::Md5& md5, const std::string& bucket, const std::string& key,
                    int64_t start, int64_t end);

}  // namespace rz::transfer
