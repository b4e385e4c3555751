// The single-object transfers the command operations and the sync steps ask
// for, one entry per kind, each taking the request of transfers.h. An entry
// decides by size between one request and the resumable multipart routine,
// starts a multipart transfer afresh once when the service lost it, and prints
// its success line on the request's console. handlerInterface is the seam
// tests replace; cliHandler holds only the run's environment, so one instance serves every worker.
#pragma once

#include "transfer/transfers.h"
#include "util/error.h"

namespace rz::transfer {

class handlerInterface {
 public:
  virtual ~handlerInterface() = default;
  // Exactly 32 MiB still goes in one request. The line names shownPath.
  virtual Error Upload(const UploadRequest& request) = 0;
  // dstPath is read as target says; an existing file is covered only with yes
  // or the user's consent, and only a regular file.
  virtual Error Download(const DownloadRequest& request) = 0;
  // Exactly 100 MiB is still one CopyObject.
  virtual Error Copy(const CopyRequest& request) = 0;
};

class cliHandler final : public handlerInterface {
 public:
  explicit cliHandler(Environment env) : env_(std::move(env)) {}

  Error Upload(const UploadRequest& request) override;
  Error Download(const DownloadRequest& request) override;
  Error Copy(const CopyRequest& request) override;

 private:
  const Environment env_;
};

}  // namespace rz::transfer
