#include "transfer/routine_support.h"

#include <unistd.h>

#include <cerrno>

#include "moxcmd/output.h"
#include "transfer/environment.h"
#include "util/finisher.h"
#include "util/log.h"

namespace rz::transfer {

std::optional<int64_t> PartSizeSetting() {
  auto settings = Settings();
  if (!settings) return std::nullopt;
  auto answer = settings->GetMultiUploadPartSize();
  if (!answer.found) return std::nullopt;
  return answer.value * 1048576;
}

std::optional<int64_t> ThreadNumSetting() {
  auto settings = Settings();
  if (!settings) return std::nullopt;
  auto answer = settings->GetMultiUploadThreadNum();
  if (!answer.found) return std::nullopt;
  return answer.value;
}

Error EnsureUploadId(MultiTaskContent& record, sdk::mox::moxClientInterface& client, const std::string& bucket,
                     const std::string& key, const std::string& storageClass) {
  if (!record.needRestart()) return {};
  sdk::mox::InitiateMultipartUploadArgs args;
  args.StorageClass = storageClass;
  auto initiated = client.InitiateMultipartUpload(bucket, key, "", &args);
  if (!initiated) return initiated.error();
  record.setUploadId(initiated->UploadId);
  return {};
}

Result<std::shared_ptr<util::Bar>> NewConsoleBar(int64_t total, const std::string& label) {
  const bool quiet = moxcmd::Quiet.load() || moxcmd::DisableBar.load();
  return util::Bar::NewBar(total, label, quiet, [](std::string_view text) { moxcmd::WriteConsole(text); });
}

BarRegistration::BarRegistration(std::shared_ptr<util::Bar> bar) : bar_(std::move(bar)) {
  (void)util::GFinisher().Insert(bar_);  // a quiet bar has no id and stays out
}

BarRegistration::~BarRegistration() {
  (void)bar_->Exit();
  (void)util::GFinisher().Remove(*bar_);
}

RecordRegistration::RecordRegistration(std::shared_ptr<MultiTaskContent> record, std::string failedRemoval)
    : record_(std::move(record)), failedRemoval_(std::move(failedRemoval)) {
  (void)util::GFinisher().Insert(record_);
}

RecordRegistration::~RecordRegistration() {
  if (Error err = record_->Flush()) RZ_DEBUGF("flush breakpoint record %s: %s", record_->breakPointPath(), err.text());
  if (util::GFinisher().Remove(*record_)) RZ_DEBUGF("%s", failedRemoval_);
}

Error PwriteAll(int fd, const char* data, size_t size, int64_t offset, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno("write", path, errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return {};
}

Error CompleteFromResults(util::Channel<std::optional<PartResult>>& results, util::Channel<Error>& errors,
                          int64_t partsNum, sdk::mox::moxClientInterface& client, const std::string& bucket,
                          const std::string& key, const std::string& uploadId, util::Bar& bar,
                          MultiTaskContent& record, const std::string& source) {
  sdk::mox::CompleteMultipartUploadArgs complete;
  complete.Parts.emplace(static_cast<size_t>(partsNum));
  for (int64_t i = 0; i < partsNum; ++i) {
    auto result = results.Receive();
    if (!result->has_value()) return *errors.Receive();
    const PartResult& part = **result;
    (*complete.Parts)[static_cast<size_t>(part.number - 1)] = {part.number, part.etag};
    RZ_DEBUGF("success copy upload part %d from %s => mox:/%s/%s , etag is %s", part.number, source, bucket, key,
              part.etag);
  }

  auto completed = client.CompleteMultipartUploadFromStruct(bucket, key, uploadId, complete, nullptr);
  if (!completed) return completed.error();
  bar.Finish(record.GetFinshPartNum() + 1);
  (void)record.complete();
  return {};
}

}  // namespace rz::transfer
