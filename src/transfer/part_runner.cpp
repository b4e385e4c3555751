/*
 * Runs the parts of one multipart transfer against a resumable record, then completes the
 * transfer. OpenRecord must come first: it builds the record that ShowBar, Run and CompleteUpload
 * all read, and it keeps the object's size. Run hands each unfinished part to a PartPool, whose
 * workers call Work. Work retries its part and reports on the done_ or errors_ channel, and Run
 * collects from both. The stop_ flag, shared by the dispatcher and the workers, ends retries once
 * the run has failed. CompleteUpload sends the collected part numbers and ETags and marks the bar
 * and record complete.
 */
#include "transfer/part_runner.h"

#include <algorithm>
#include <utility>

#include "transfer/part_pool.h"
#include "util/channel.h"
#include "util/log.h"

namespace rz::transfer {

Error PartRun::OpenRecord(const std::string& srcBucket, const std::string& srcKey, const std::string& dstBucket,
                          const std::string& dstKey, const std::string& srcType, const std::string& dstType,
                          const std::string& fingerprint, int64_t size, int64_t mtime, bool restart,
                          int64_t partSize,
                          const std::function<std::string(const MultiTaskContent&)>& failedRemoval) {
  auto record = std::make_shared<MultiTaskContent>(env_);
  if (Error err = record->init(srcBucket, srcKey, dstBucket, dstKey, srcType, dstType, fingerprint, size, mtime,
                               restart, partSize)) {
    return err;
  }
  // The run keeps the record only after init succeeds, so a failed init leaves no record behind.
  record_ = std::move(record);
  size_ = size;
  recordRegistration_.emplace(record_, failedRemoval(*record_));
  return {};
}

Error PartRun::ShowBar(const std::string& label, const console::Console& console) {
  // The extra step is the completion itself, ticked by Complete as the finished count plus one.
  // Parts finished by an earlier run show at once.
  auto bar = NewConsoleBar(record_->partsNum() + 1, label, console);
  if (!bar) return bar.error();
  bar_ = *bar;
  barRegistration_.emplace(*bar_);
  (*bar_)->Finish(record_->GetFinshPartNum());
  return {};
}

void PartRun::Complete() {
  (*bar_)->Finish(record_->GetFinshPartNum() + 1);
  (void)record_->complete();
}

Error PartRun::CompleteUpload(const std::vector<PartDone>& parts, sdk::mox::moxClientInterface& client,
                              const std::string& bucket, const std::string& key, const std::string& uploadId,
                              const std::string& source, const CompletionChecks& checks) {
  sdk::mox::CompleteMultipartUploadArgs complete;
  complete.Parts.emplace();
  complete.Parts->reserve(parts.size());
  for (const PartDone& part : parts) {
    complete.Parts->push_back({part.number, part.etag});
    RZ_DEBUGF("success copy upload part %d from %s => mox:/%s/%s , etag is %s", part.number, source, bucket, key,
              part.etag);
  }
  // A failing before check stops the transfer before any completion request is sent.
  if (checks.before) {
    if (Error err = checks.before()) return err;
  }
  auto completed = client.CompleteMultipartUploadFromStruct(bucket, key, uploadId, complete, nullptr);
  // attempts counts repeats, so at most kPartRetries + 1 completion requests are sent.
  for (int attempts = 0; !completed; ++attempts) {
    const Error& err = completed.error();
    // NoSuchUpload is never retried. It becomes success only when alreadyComplete says true, with
    // an empty result. If alreadyComplete is missing, fails or says false, the NoSuchUpload error
    // is returned.
    if (err.IsService() && err.code() == "NoSuchUpload") {
      // An attempt whose answer was lost (this run's, or an earlier run's)
      // may have completed it: done, when the object holds what it makes.
      if (!checks.alreadyComplete) break;
      auto done = checks.alreadyComplete();
      if (!done) {
        RZ_DEBUGF("mox:/%s/%s: cannot tell whether the upload was completed: %s", bucket, key, done.error().text());
      } else if (*done) {
        completed = sdk::mox::CompleteMultipartUploadResult{};
      }
      break;
    }
    if (!CallMayBeRepeated(err) || attempts >= kPartRetries) break;
    RZ_DEBUGF("complete the upload to mox:/%s/%s again: %s", bucket, key, err.text());
    WaitBeforePartRetry(err, attempts);
    completed = client.CompleteMultipartUploadFromStruct(bucket, key, uploadId, complete, nullptr);
  }
  if (!completed) return completed.error();
  Complete();
  return checks.after ? checks.after() : Error{};
}

void PartRun::Work(PartJob& job, const PartRoutine& routine) {
  const int64_t n = job.number;
  for (int attempts = 0;; ++attempts) {
    PartAttempt attempt = routine.move(job, stop_);
    if (!attempt.error) {
      (void)record_->finishPart(n, attempt.etag);
      (*bar_)->Finish(record_->GetFinshPartNum());
      done_->Send(PartDone{n, std::move(attempt.etag), attempt.crc});
      return;
    }
    if (stop_.load()) return;  // the run has ended; the part stays missing
    // A part that must not be repeated reports its first error unchanged.
    if (!attempt.mayRetry) {
      errors_->Send(std::move(attempt.error));
      return;
    }
    if (attempts >= kPartRetries) {
      const Error& err = attempt.error;
      // When the error already names the part, only the attempt count is appended. For example,
      // the third failed try reads "(after 3 attempts)".
      errors_->Send(attempt.namesPart ? Error::Message(fmt::sprintf("%s (after %d attempts)", err.text(), attempts + 1))
                                      : Error::Message(fmt::sprintf("part %d of %s failed after %d attempts: %s", n,
                                                                    routine.what, attempts + 1, err.text())));
      return;
    }
    RZ_DEBUGF("part %d of %s is tried again: %s", n, routine.what, attempt.error.text());
    WaitBeforePartRetry(attempt.error, attempts);
  }
}

Result<std::vector<PartDone>> PartRun::Run(int64_t threads, const PartRoutine& routine) {
  const int64_t partsNum = record_->partsNum();
  const int64_t partSize = record_->partSize();
  // Each channel holds one entry per part (at least one), so a worker's Send of its result never
  // waits on the dispatcher.
  const auto room = static_cast<size_t>(std::max<int64_t>(partsNum, 1));
  done_ = std::make_unique<util::Channel<PartDone>>(room);
  errors_ = std::make_unique<util::Channel<Error>>(room);

  // There are threads tokens and one worker per unfinished part, capped at the token count. For
  // example, 8 threads with 3 of 10 parts left gives 3 workers.
  PartPool<PartJob> pool(threads, partsNum - record_->GetFinshPartNum(),
                         [this, &routine](PartJob& job) { Work(job, routine); });
  // Every way out stops the workers and waits for them first; a part that
  // completes meanwhile is still recorded.
  auto fail = [&](Error err) -> Result<std::vector<PartDone>> {
    stop_ = true;
    pool.Stop();
    pool.Join();
    return std::unexpected(std::move(err));
  };

  std::vector<PartDone> parts(static_cast<size_t>(partsNum));
  int64_t dispatched = 0;
  int64_t next = 1;  // the next part to begin, once the record's are passed
  auto skipFinished = [&] {
    for (; next <= partsNum; ++next) {
      auto finished = record_->partIsFinish(next);
      if (!finished) return;
      // Parts finished by an earlier run take their ETag from the record and carry no CRC. They
      // are not dispatched or counted.
      parts[static_cast<size_t>(next - 1)] = PartDone{next, finished->ETag, std::nullopt};
      RZ_DEBUGF("skipping part %d, because it has been %s", next, routine.skipped);
    }
  };
  auto job = [&](int64_t n) {
    const int64_t first = (n - 1) * partSize;
    // With partSize 8 and size 20, part 3 starts at 16 and is min(24, 20) - 16 = 4 bytes long.
    return PartJob{n, first, std::min(n * partSize, size_) - first, {}, {}, std::nullopt};
  };
  auto submit = [&](int64_t token, PartJob part) {
    pool.Submit(token, std::move(part));
    ++dispatched;
  };
  PartReader* const reader = routine.reader;
  const auto width = static_cast<size_t>(std::max<int64_t>(routine.group, 1));
  std::vector<PartJob> ready;  // read, waiting for a token; the oldest first
  size_t handed = 0;           // of ready
  for (skipFinished();;) {
    // An error already reported wins over a free token.
    if (auto err = errors_->TryReceive(); err.value) return fail(std::move(*err.value));
    // With no reader, each part waits only for a free token or an error before it is handed over.
    if (reader == nullptr) {
      if (next > partsNum) break;
      auto got = util::Select(*errors_, pool.tokens());
      if (got.which == decltype(got)::First) return fail(std::move(*got.first));
      submit(*got.second, job(next++));
      skipFinished();
      continue;
    }
    // Parts already read go out oldest first, as long as tokens are free, without waiting.
    while (handed < ready.size()) {
      auto token = pool.tokens().TryReceive();
      if (!token.value) break;
      submit(*token.value, std::move(ready[handed++]));
    }
    if (handed == ready.size()) {
      ready.clear();
      handed = 0;
    }
    // With nothing to read or hand over, wait for enough buffers for a wide
    // pass: the workers still hold the others, so sending goes on meanwhile.
    // Otherwise a part begins whenever a buffer is free.
    const bool idle = reader->reading() == 0 && ready.empty();
    for (int64_t waited = 0; next <= partsNum && reader->reading() < width; ++waited) {
      PartJob part = job(next);
      if (!reader->Begin(part, idle && waited < routine.burst)) break;
      ++next;
      skipFinished();
    }
    if (reader->reading() > 0) {
      // Advance moves parts whose reading has ended into ready.
      if (Error err = reader->Advance(ready)) return fail(std::move(err));
    } else if (handed < ready.size()) {
      // Nothing is being read, so the dispatcher waits for a token or an error before it hands
      // over the oldest part.
      auto got = util::Select(*errors_, pool.tokens());
      if (got.which == decltype(got)::First) return fail(std::move(*got.first));
      submit(*got.second, std::move(ready[handed++]));
    } else if (next > partsNum) {
      break;
    }
  }

  // Exactly dispatched results are awaited. An error reported meanwhile still ends the run.
  for (int64_t count = 0; count < dispatched; ++count) {
    auto got = util::Select(*errors_, *done_);
    if (got.which == decltype(got)::First) return fail(std::move(*got.first));
    parts[static_cast<size_t>(got.second->number - 1)] = std::move(*got.second);
  }
  // Every part has reported, so the join waits only for the workers to see the closed queue.
  pool.Join();
  return parts;
}

}  // namespace rz::transfer
