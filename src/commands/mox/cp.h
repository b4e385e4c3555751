// cp/copy: its record, its part of the `mox` tree, and its operation: the
// three directions, each a validation step that names the first thing wrong
// with the request and an execution step that walks the source and hands
// every item to the single-object routines of the handler.
#pragma once

#include <memory>
#include <string>

#include "cli/app.h"
#include "commands/mox/mox_cli.h"
#include "listing/file_detail.h"
#include "service/errors.h"

namespace rz::commands {

struct RunContext;

struct CpArgs {
  std::string srcPath;
  std::string dstPath;
  std::string storageClass;
  std::string downLoadTmp;
  bool recursive = false;
  bool restart = false;
  bool quiet = false;
  bool yes = false;
  bool disableBar = false;
};

std::shared_ptr<CpArgs> addCpCommand(cli::Command& mox, RunContext& run);

// Validated requests, one per direction. storageClass is the normalised
// (upper-case) class every request of the copy uses.
struct copyBetweenRemoteArgs {
  std::string srcBucketName;
  std::string srcObjectKey;
  std::string dstBucketName;
  std::string dstObjectKey;
  bool srcIsDir = false;
  std::string storageClass;
};

struct copyDownloadArgs {
  std::string srcBucketName;
  std::string srcObjectKey;
  bool srcIsDir = false;
};

struct copyUploadArges {
  std::string srcPath;
  std::string dstBucketName;
  std::string dstObjectKey;
  bool srcIsDir = false;
  std::string storageClass;
};

class CpCommand : public MoxCli {
 public:
  explicit CpCommand(const MoxCli& shared) : MoxCli(shared) {}

  // Upload, download or service-side copy by the paths' kinds.
  service::Outcome<> Copy(const std::string& srcPath, const std::string& dstPath, const std::string& storageClass,
                          const std::string& tmpFolder, bool recursive, bool restart, bool quiet, bool yes,
                          bool disableBar);

  // A batch in which some items failed (each reported on its own line) fails
  // with an empty code and no error, after its count line.
  service::Outcome<> copyBetweenRemote(const std::string& src, const std::string& dst, const std::string& storageClass,
                                       bool recursive, bool restart);
  service::Outcome<> copyDownload(const std::string& src, const std::string& dst, const std::string& tmpFolder,
                                  bool recursive, bool yes, bool restart);
  service::Outcome<> copyUpload(const std::string& src, const std::string& dst, const std::string& storageClass,
                                bool recursive, bool restart);
  service::Outcome<copyBetweenRemoteArgs> copyRemoteRequestPreProcess(const std::string& src, const std::string& dst,
                                                                      const std::string& storageClass, bool recursive);
  service::Outcome<copyDownloadArgs> copyDownloadPreProcess(const std::string& src, const std::string& dst,
                                                            bool recursive);
  service::Outcome<copyUploadArges> copyUploadRequestPreProcess(const std::string& src, const std::string& dst,
                                                                const std::string& storageClass, bool recursive);
  // The counters of a walk that reached its end; a failure of the walk itself
  // (listing, client) ends it.
  service::Outcome<listing::executeResult> copyObjectExecute(const copyBetweenRemoteArgs& args,
                                                             const std::string& storageClass, bool restart);
  service::Outcome<listing::executeResult> copyDownloadExecute(const copyDownloadArgs& args, const std::string& dst,
                                                               const std::string& tmpFolder, bool yes, bool restart);
  service::Outcome<listing::executeResult> uploadFileExecute(const copyUploadArges& args,
                                                             const std::string& storageClass, bool restart);
};

}  // namespace rz::commands
