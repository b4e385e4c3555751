/*
 * Keeps the progress record of one transfer done in parts and moves it between memory and a JSON
 * file. Encode and decode turn a BreakPointRecord into text and back. MultiTaskContent::init must
 * come first: it derives the paths and contentId, takes the transfer lock, then resumes from a
 * valid record or resets and computes a fresh part layout, and starts one background flush thread.
 * finishPart records parts under rwmutex_ and bumps a generation counter. Flush, Exit and the
 * thread write a snapshot through a temporary file under flushLock_. complete removes the record,
 * and the destructor stops and joins the thread.
 */
#include "transfer/breakpoint_record.h"


#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include "platform/files.h"
#include "transfer/environment.h"
#include "util/file.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/md5.h"
#include "util/run_end.h"

namespace rz::transfer {


namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Upper bound on parts: getPartInfo grows the part size to stay within it, and a record claiming
// more is rejected as invalid.
constexpr int64_t kMaxParts = 10000;
constexpr int64_t kSecondsPerDay = 86400;

// The escapes of a browser-safe JSON writer; '<', '>' and '&' only ever occur
// inside strings, so rewriting the dumped text is safe.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      // Bytes E2 80 A8 and E2 80 A9 are the UTF-8 forms of U+2028 and U+2029; they become escapes,
      // and i += 2 skips their two trailing bytes.
      out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Thrown only by the Read helpers inside DecodeBreakPointRecord, which catches it and returns its
// text as an Error.
struct DecodeError {
  std::string what;
};

// Folds only ASCII A-Z, so other bytes, including multibyte UTF-8, must match exactly.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The value under name, an exact match first, then one that differs in case.
const json* Field(const json& object, std::string_view name) {
  // The exact key is tried first so it wins over a case variant; otherwise the first
  // case-insensitive match in the object's iteration order is taken.
  if (auto it = object.find(name); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFold(it.key(), name)) return &*it;
  }
  return nullptr;
}

// Absent and null keys leave the zero value, as a lenient decoder would.
void Read(const json& object, std::string_view name, std::string& out) {
  const json* v = Field(object, name);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_string()) throw DecodeError{std::string(name) + " is not text"};
  out = v->get<std::string>();
}

void Read(const json& object, std::string_view name, int64_t& out) {
  const json* v = Field(object, name);
  if (v == nullptr || v->is_null()) return;
  // An unsigned value above INT64_MAX is rejected rather than wrapped negative; a float such as
  // 1.5 fails the integer test below.
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) throw DecodeError{std::string(name)};
    out = static_cast<int64_t>(u);
    return;
  }
  if (!v->is_number_integer()) throw DecodeError{std::string(name) + " is not an integer"};
  out = v->get<int64_t>();
}


// platform::WriteAll reports 0 on success and an errno value otherwise.
Error WriteAll(int fd, std::string_view data, const std::string& path) {
  if (const int err = platform::WriteAll(fd, data.data(), data.size()); err != 0) {
    return Error::FromErrno("write", path, err);
  }
  return {};
}

Error RemoveFile(const std::string& path) {
  if (const int err = platform::RemoveFile(path); err != 0) return Error::FromErrno("remove", path, err);
  return {};
}

// Defaults to 7 days when there are no settings or the key is absent; a negative setting makes
// every record invalid.
int64_t ExpirationDays(const Environment& env) {
  auto settings = env.Settings();
  if (!settings) return 7;
  auto answer = settings->GetBreakpointFileExpiration();
  return answer.found ? answer.value : 7;
}

}  // namespace

// ordered_json keeps the keys in insertion order, so the file layout is fixed; sourceETag is added
// only when non-empty.
std::string EncodeBreakPointRecord(const BreakPointRecord& r) {
  ordered_json parts = ordered_json::array();
  for (const auto& p : r.CompltePartList) {
    ordered_json entry;
    entry["partNumberId"] = p.PartNumberId;
    entry["eTag"] = p.ETag;
    parts.push_back(std::move(entry));
  }
  ordered_json j;
  j["md5"] = r.Md5Val;
  j["uploadId"] = r.UploadId;
  j["fileSize"] = r.SrcFileSize;
  j["fileModifyTime"] = r.SrcFileLastModified;
  j["partsNum"] = r.PartsNum;
  j["partSize"] = r.PartSize;
  j["completePartList"] = std::move(parts);
  j["recordTime"] = r.RecordTime;
  if (!r.SourceETag.empty()) j["sourceETag"] = r.SourceETag;
  // The replace handler substitutes invalid UTF-8 instead of throwing, and ensure_ascii false
  // leaves other non-ASCII text unescaped.
  return HtmlEscape(j.dump(-1, ' ', false, json::error_handler_t::replace));
}

Result<BreakPointRecord> DecodeBreakPointRecord(std::string_view text) {
  json j;
  try {
    std::istringstream in{std::string(text)};
    in >> j;  // a stream read stops after the first value
  } catch (const json::exception& e) {
    return std::unexpected(Error::Message(e.what()));
  }
  // Missing or null keys keep the struct defaults; wrong types abort the whole decode with no
  // partial record.
  if (!j.is_object()) return std::unexpected(Error::Message("a breakpoint record is a JSON object"));
  BreakPointRecord r;
  try {
    Read(j, "md5", r.Md5Val);
    Read(j, "uploadId", r.UploadId);
    Read(j, "fileSize", r.SrcFileSize);
    Read(j, "fileModifyTime", r.SrcFileLastModified);
    Read(j, "partsNum", r.PartsNum);
    Read(j, "partSize", r.PartSize);
    // Parts are kept in file order, duplicates and out-of-range numbers included; resumeFrom
    // filters them.
    if (const json* list = Field(j, "completePartList"); list != nullptr && !list->is_null()) {
      if (!list->is_array()) throw DecodeError{"completePartList is not a list"};
      for (const auto& item : *list) {
        if (!item.is_object()) throw DecodeError{"a part is not an object"};
        CompletePartInfo p;
        Read(item, "partNumberId", p.PartNumberId);
        Read(item, "eTag", p.ETag);
        r.CompltePartList.push_back(std::move(p));
      }
    }
    Read(j, "recordTime", r.RecordTime);
    Read(j, "sourceETag", r.SourceETag);
  } catch (const DecodeError& e) {
    return std::unexpected(Error::Message(e.what));
  }
  return r;
}

std::string TempFileName(const std::string& contentId) { return "rirazo.temp." + contentId; }

std::string MoxLocation(const std::string& bucket, const std::string& key) { return "mox:/" + bucket + "/" + key; }

// stopping_ is set under waitMutex_ so the waiting predicate cannot miss it; the join must finish
// before members the thread uses are destroyed.
MultiTaskContent::~MultiTaskContent() {
  {
    std::lock_guard lock(waitMutex_);
    stopping_ = true;
  }
  waitCv_.notify_all();
  if (flushTask_.joinable()) flushTask_.join();
}

// The record path is folder/contentId; both the record folder and the lock's folder are created
// when absent.
Error MultiTaskContent::lockTransfer() {
  const std::string folder = env_.BreakpointFolder();
  if (folder.empty()) return Error::Message("the folder of breakpoint records is not known");
  breakPointPath_ = util::JoinPath(folder, contentId_);
  if (!util::DoesDirExist(folder)) {
    if (Error err = util::TryMkdir(folder)) return err;
  }
  const std::string lockPath = RecordLockPath(folder, contentId_);
  if (const std::string lockFolder = util::TextOf(util::PathOf(lockPath).parent_path());
      !util::DoesDirExist(lockFolder)) {
    if (Error err = util::TryMkdir(lockFolder)) return err;
  }
  // Fails when the lock is already held, and init then returns before reading or touching the
  // record.
  auto lock = TransferLock::Acquire(lockPath, dstFilePath_);
  if (!lock) return lock.error();
  lock_ = std::move(*lock);
  return {};
}

// Parts with an empty ETag or a number outside [1, partsNum] are skipped, and a repeated number
// keeps its last entry.
void MultiTaskContent::resumeFrom(const BreakPointRecord& record) {
  partSize_ = record.PartSize;
  partsNum_ = record.PartsNum;
  for (const auto& part : record.CompltePartList) {
    if (part.ETag.empty()) {
      RZ_DEBUGF("part %d have empty etag %s, when %s => %s", part.PartNumberId, part.ETag, srcFilePath_,
                dstFilePath_);
      continue;
    }
    if (part.PartNumberId < 1 || part.PartNumberId > partsNum_) {
      RZ_DEBUGF("part %d is not in [1, %d], when %s => %s", part.PartNumberId, partsNum_, srcFilePath_, dstFilePath_);
      continue;
    }
    compltePartList_[part.PartNumberId] = part;
  }
  // The count comes from the map, so duplicates count once: parts 1, 2, 2, 5 with partsNum 3 give
  // {1, 2} and a count of 2.
  compltePartNum_ = static_cast<int64_t>(compltePartList_.size());
  lastFlushTime_ = record.RecordTime;
  lastFinshPartTime_ = record.RecordTime;
  sourceETag_ = record.SourceETag;
  needRestart_ = false;
}

Error MultiTaskContent::init(const std::string& srcBucketName, const std::string& srcObjectKey,
                             const std::string& dstBucketName, const std::string& dstObjectKey,
                             const std::string& srcType, const std::string& dstType, const std::string& md5Val,
                             int64_t srcFileSize, int64_t srcFileLastModified, bool restart, int64_t initPartSize) {
  srcBucketName_ = srcBucketName;
  srcObjectKey_ = srcObjectKey;
  dstBucketName_ = dstBucketName;
  dstObjectKey_ = dstObjectKey;
  srcType_ = srcType;
  dstType_ = dstType;
  isDirty_ = false;
  needRestart_ = true;
  compltePartList_.clear();
  initPartSize_ = initPartSize;
  // Fields are already assigned when a bad size returns, but no lock is taken and no thread is
  // started.
  if (initPartSize <= 0) return Error::Message(fmt::sprintf("invalid part size %d", initPartSize));

  srcFilePath_ = srcType == kTypeLocal ? srcObjectKey : MoxLocation(srcBucketName, srcObjectKey);
  dstFilePath_ = dstType == kTypeLocal ? dstObjectKey : MoxLocation(dstBucketName, dstObjectKey);
  srcFileSize_ = srcFileSize;
  srcFileLastModified_ = srcFileLastModified;
  md5Val_ = md5Val;

  // The same source and destination pair always gives the same id, so a rerun finds the same
  // record file and lock.
  contentId_ = util::StringMd5(srcFilePath_ + "_" + dstFilePath_);
  if (Error err = lockTransfer()) return err;

  // A folder in the record's place would silently keep every write of the
  // record from happening, and no rerun could resume.
  if (auto st = platform::StatusOf(breakPointPath_, platform::Follow::NotLinks);
      st && st->type == platform::FileType::Folder) {
    return Error::Message(fmt::sprintf("%s is not a file: the breakpoint record of %s => %s cannot be kept there",
                                       breakPointPath_, srcFilePath_, dstFilePath_));
  }

  // Marks the layout as unknown until resumeFrom or getPartInfo sets it.
  partSize_ = -1;
  if (!restart && util::DoesFileExist(breakPointPath_)) {
    // Whatever else sits at that name (a FIFO, a folder) fails here without blocking.
    auto text = util::ReadRegularFile(breakPointPath_);
    if (!text) return text.error();
    auto record = DecodeBreakPointRecord(*text);
    if (!record) return Error::Message(fmt::sprintf("can not get breakPointRecord from path %s", breakPointPath_));
    uploadId_ = record->UploadId;
    if (breakPointRecordIsValid(*record)) {
      RZ_DEBUGF("%s => %s, have breakpoint record and it is vaild", srcFilePath_, dstFilePath_);
      resumeFrom(*record);
    } else {
      RZ_DEBUGF("%s => %s, have breakpoint record and it is not vaild", srcFilePath_, dstFilePath_);
    }
  }

  // Reached on restart, with no record file, or with an invalid record; a failed Remove is ignored
  // and all state is reset before a fresh layout is computed.
  if (needRestart_) {
    (void)Remove();
    uploadId_.clear();
    sourceETag_.clear();
    partSize_ = 0;
    partsNum_ = 0;
    lastFlushTime_ = 0;
    lastFinshPartTime_ = 0;
    compltePartNum_ = 0;
    isDirty_ = false;
    compltePartList_.clear();
    getPartInfo();
  }

  // Only one flush thread is ever started, even if init runs again.
  if (!flushTask_.joinable()) {
    const auto period = env_.flushPeriod;
    flushTask_ = std::thread(util::Guarded([this, period] { startBackgroundFlush(period); }));
  }
  return {};
}

// Example: initPartSize 100 and size 2,000,050 give 100*10000 < size, q = 201, p = 100*3 = 300,
// and parts = 6667, a multiple of the requested size within 10000 parts.
void MultiTaskContent::getPartInfo() {
  int64_t p = initPartSize_;
  const int64_t s = srcFileSize_;
  if (p <= 0) return;
  if (p * kMaxParts < s) {
    // Both roundings up of the real quotients, in integers.
    const int64_t q = (s + kMaxParts - 1) / kMaxParts;
    p = p * ((q + p - 1) / p);
  }
  partSize_ = p;
  // An empty source gives zero parts.
  partsNum_ = s > 0 ? (s + p - 1) / p : 0;
}

// Every check must pass. For a local destination the id is a temp path of this content's name that
// must exist. The layout must cover the size exactly: size 1000 with partSize 300 requires
// partsNum 4.
bool MultiTaskContent::breakPointRecordIsValid(const BreakPointRecord& r) const {
  if (r.SrcFileSize != srcFileSize_ || r.SrcFileLastModified != srcFileLastModified_) return false;
  if (r.Md5Val != md5Val_) return false;
  if (r.UploadId.empty()) return false;
  if (dstType_ == kTypeLocal) {
    // The temporary path comes from a file; only a file of our own name is
    // ever written to, renamed or deleted.
    if (util::PathOf(r.UploadId).filename() != TempFileName(contentId_)) return false;
    if (!util::DoesFileExist(r.UploadId)) return false;
  }
  // A layout that does not cover the source would build a wrong result.
  if (r.PartSize <= 0 || r.PartsNum > kMaxParts || r.PartsNum != (r.SrcFileSize + r.PartSize - 1) / r.PartSize) {
    return false;
  }
  // The record's age in seconds may be at most days * 86400, so 604800 with the default.
  const int64_t days = ExpirationDays(env_);
  if (days < 0) return false;
  return env_.NowSeconds() - r.RecordTime <= days * kSecondsPerDay;
}

// A stored part with an empty ETag counts as not finished.
std::optional<CompletePartInfo> MultiTaskContent::partIsFinish(int64_t partNumber) const {
  std::shared_lock lock(rwmutex_);
  auto it = compltePartList_.find(partNumber);
  if (it == compltePartList_.end() || it->second.ETag.empty()) return std::nullopt;
  return it->second;
}

// The range check reads partsNum_ without the lock; it is set during init.
Error MultiTaskContent::finishPart(int64_t partNumber, const std::string& etag) {
  if (partNumber < 1 || partNumber > partsNum_) {
    return Error::Message(
        fmt::sprintf("part number %d is invalid! part number not in [1, %d]", partNumber, partsNum_));
  }
  if (etag.empty()) return Error::Message(fmt::sprintf("the etag of part %d is empty", partNumber));
  std::unique_lock lock(rwmutex_);
  auto it = compltePartList_.find(partNumber);
  // A part finished again replaces its ETag without raising the count.
  if (it != compltePartList_.end()) {
    RZ_DEBUGF("%s => %s, part number %d upload again, old part Inof is%s", srcFilePath_, dstFilePath_, partNumber,
              fmt::sprintf("{%d %s}", it->second.PartNumberId, it->second.ETag));
  } else {
    ++compltePartNum_;
  }
  compltePartList_[partNumber] = CompletePartInfo{partNumber, etag};
  lastFinshPartTime_ = env_.NowSeconds();
  // Advancing the generation is what makes hasUnsavedProgress true for the flush thread and Flush.
  ++finishGeneration_;
  isDirty_ = true;
  return {};
}

// Copied under the shared lock so parts, layout and generation form one consistent record.
MultiTaskContent::Snapshot MultiTaskContent::takeSnapshot() const {
  std::shared_lock lock(rwmutex_);
  Snapshot snap;
  snap.generation = finishGeneration_;
  BreakPointRecord& r = snap.record;
  r.Md5Val = md5Val_;
  r.UploadId = uploadId_;
  r.SrcFileSize = srcFileSize_;
  r.SrcFileLastModified = srcFileLastModified_;
  r.PartsNum = partsNum_;
  r.PartSize = partSize_;
  r.CompltePartList.reserve(compltePartList_.size());
  // The map yields parts in ascending part number.
  for (const auto& [n, part] : compltePartList_) r.CompltePartList.push_back(part);
  r.RecordTime = lastFinshPartTime_;
  r.SourceETag = sourceETag_;
  return snap;
}

BreakPointRecord MultiTaskContent::snapshot() const { return takeSnapshot().record; }

// Generation 0 never raises flushedGeneration_, so an explicit write does not hide unsaved
// progress.
Error MultiTaskContent::flush(const BreakPointRecord& record) { return flushSnapshot({record, 0}); }

// flushLock_ serialises writers with Remove and complete.
Error MultiTaskContent::flushSnapshot(const Snapshot& snap) {
  std::lock_guard lock(flushLock_);
  // After complete() a waiting flush succeeds without recreating the file.
  if (completed_) return {};
  if (beforeWrite_) {
    if (Error err = beforeWrite_()) return err;
  }
  const std::string tmp = breakPointPath_ + ".tmp";
  const std::string text = EncodeBreakPointRecord(snap.record);
  {
    auto file = util::File::Open(tmp, platform::kOpenWrite | platform::kOpenCreate | platform::kOpenTruncate, 0600);
    if (!file) return file.error();
    Error err;
    if (const int e = platform::RestrictToOwner(file->fd()); e != 0) err = Error::FromErrno("chmod", tmp, e);
    if (!err) err = WriteAll(file->fd(), text, tmp);
    if (const int e = err ? 0 : platform::SyncFile(file->fd()); e != 0) err = Error::FromErrno("sync", tmp, e);
    // A close error is reported only when no earlier step failed; on any failure the temporary
    // file is deleted.
    if (Error closed = file->Close(); !err) err = closed;
    if (err) {
      platform::RemoveFile(tmp);
      return err;
    }
  }
  // Renaming over the old file means readers see either the old record or the whole new one.
  if (const int e = platform::MoveOnto(tmp, breakPointPath_); e != 0) {
    Error err = Error::FromErrno("rename", tmp, e);
    platform::RemoveFile(tmp);
    return err;
  }
  // Without this the rename may be lost with the machine, leaving the record
  // before it in place: older, so still true.
  if (const int e = platform::SyncFolder(util::TextOf(util::PathOf(breakPointPath_).parent_path())); e != 0) {
    RZ_DEBUGF("sync the folder of %s: %s", breakPointPath_, std::strerror(e));
  }
  // flushedGeneration_ only moves forward.
  lastFlushTime_ = snap.record.RecordTime;
  if (snap.generation > flushedGeneration_) flushedGeneration_ = snap.generation;
  return {};
}

// Example: after three finishes the generation is 3; once a snapshot taken at 3 is written, the
// two match and nothing is pending.
bool MultiTaskContent::hasUnsavedProgress() const {
  return isDirty_ && flushedGeneration_ != finishGeneration_;
}

Error MultiTaskContent::Flush() {
  if (!hasUnsavedProgress()) return {};
  return flushSnapshot(takeSnapshot());
}

// Same as Flush, for the Finisher's exit path.
Error MultiTaskContent::Exit() { return Flush(); }

Error MultiTaskContent::Remove() {
  std::lock_guard lock(flushLock_);
  return removeLocked();
}

// Deletes the record file if there is one, and only otherwise a local destination's temp file of
// this content's name, never both in one call.
Error MultiTaskContent::removeLocked() {
  isDirty_ = false;
  if (util::DoesFileExist(breakPointPath_)) return RemoveFile(breakPointPath_);
  const std::string temp = uploadId();
  if (dstType_ == kTypeLocal && !temp.empty() &&
      util::PathOf(temp).filename() == TempFileName(contentId_) && util::DoesFileExist(temp)) {
    return RemoveFile(temp);
  }
  return {};
}

// completed_ is set under flushLock_ so no later flush writes the record again.
Error MultiTaskContent::complete() {
  isDirty_ = false;
  std::lock_guard lock(flushLock_);
  completed_ = true;  // a flush that waited for the lock must not bring the file back
  Error err = removeLocked();
  // A file already gone counts as success.
  if (err && !err.IsNotExist()) return err;
  return {};
}

Result<std::string> MultiTaskContent::GetId() {
  if (contentId_.empty()) return std::unexpected(Error::Message("content ID is empty!"));
  return contentId_;
}

int64_t MultiTaskContent::GetFinshPartNum() const {
  std::shared_lock lock(rwmutex_);
  return compltePartNum_;
}

std::string MultiTaskContent::uploadId() const {
  std::shared_lock lock(rwmutex_);
  return uploadId_;
}

void MultiTaskContent::setUploadId(std::string id) {
  std::unique_lock lock(rwmutex_);
  uploadId_ = std::move(id);
}

std::string MultiTaskContent::sourceETag() const {
  std::shared_lock lock(rwmutex_);
  return sourceETag_;
}

void MultiTaskContent::setSourceETag(std::string etag) {
  std::unique_lock lock(rwmutex_);
  sourceETag_ = std::move(etag);
}

void MultiTaskContent::setBeforeWrite(std::function<Error()> before) {
  std::lock_guard lock(flushLock_);
  beforeWrite_ = std::move(before);
}

// Wakes every period and returns as soon as stopping_ is seen; write errors are ignored and
// retried next period while progress stays unsaved.
void MultiTaskContent::startBackgroundFlush(std::chrono::milliseconds period) {
  for (;;) {
    {
      std::unique_lock lock(waitMutex_);
      if (waitCv_.wait_for(lock, period, [this] { return stopping_; })) return;
    }
    if (hasUnsavedProgress()) (void)flushSnapshot(takeSnapshot());
  }
}

}  // namespace rz::transfer
