// The command object of the `mox` family: one operation per command (ls, mb,
// rb, rm, cp, sync, gen_signed_url), each in its own file beside its part of
// the tree, over one service client and the stateless handler of the
// single-object transfers. Every operation and step returns an
// Outcome; only the action of the subcommand ends the process, through
// EndWithFailure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/output.h"
#include "cli/app.h"
#include "commands/abnormal_exit.h"
#include "commands/moxcli.h"
#include "listing/file_detail.h"
#include "service/errors.h"
#include "service/mox_client_process.h"
#include "transfer/handler.h"

namespace rz::commands {

struct genSignedUrlArgs {
  std::string bucketName;
  std::string objectKey;
  int64_t expires = 0;
};

struct removeObjectArgs {
  std::string objectKey;
  std::string bucketName;
  bool isDir = false;
};

// Validated cp requests, one per direction. storageClass is the normalised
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

class MoxCli {
 public:
  MoxCli(std::shared_ptr<service::moxClientInterface> client, std::shared_ptr<transfer::handlerInterface> handler,
         std::shared_ptr<console::Console> console = std::make_shared<console::Console>())
      : moxClient(std::move(client)), handler(std::move(handler)), console(std::move(console)) {}

  std::shared_ptr<service::moxClientInterface> moxClient;
  std::shared_ptr<transfer::handlerInterface> handler;
  // What the run shows: each operation sets it from its flags before any
  // worker starts; every transfer request carries a copy.
  std::shared_ptr<console::Console> console;

  service::Outcome<> List(const std::string& moxPath, bool all, bool recursive, bool summarize);
  service::Outcome<> MakeBucket(const std::string& moxPath, const std::string& region, bool quiet);
  service::Outcome<> RemoveBucket(const std::string& moxPath, bool force, bool yes, bool quiet);
  service::Outcome<> RemoveObject(const std::string& moxPath, bool yes, bool recursive, bool quiet);
  // expiresGiven is false when the option was left at its default.
  service::Outcome<> GenSignedUrl(const std::string& moxPath, int64_t expires, bool expiresGiven);
  // cp/copy: upload, download or service-side copy by the paths' kinds.
  service::Outcome<> Copy(const std::string& srcPath, const std::string& dstPath, const std::string& storageClass,
                          const std::string& tmpFolder, bool recursive, bool restart, bool quiet, bool yes,
                          bool disableBar);
  // sync: makes the destination match the source.
  service::Outcome<> Sync(const std::string& srcPath, const std::string& dstPath, const std::string& storageClass,
                          const std::string& tmpFolder, const std::string& syncType,
                          const std::vector<std::string>& exclude, const std::vector<std::string>& include,
                          const std::vector<std::string>& excludeTime, const std::vector<std::string>& includeTime,
                          const std::vector<std::string>& excludeDelete, int64_t concurrency, bool del, bool dryrun,
                          bool yes, bool quiet, bool disableBar, bool restart);

  // The steps of the operations above.
  service::Outcome<int64_t> listBuckets(bool summarize);
  service::Outcome<> listObjects(const std::string& bucket, const std::string& prefix, bool all, bool recursive,
                                 bool summarize);
  service::Outcome<std::string> makeBucketPreProcess(const std::string& moxPath, const std::string& region);
  service::Outcome<std::string> removeBucketPreProcess(const std::string& moxPath);
  service::Outcome<> removeBucketExecute(const std::string& bucket, bool yes, bool force);
  service::Outcome<removeObjectArgs> removeObjectPreProcess(const std::string& moxPath, bool recursive);
  // Prints the count of removed objects, also when the removal stopped early.
  service::Outcome<> removeObjectExecute(const removeObjectArgs& args, bool yes);
  service::Outcome<genSignedUrlArgs> genSignedUrlPreProcess(const std::string& moxPath, int64_t expires,
                                                            bool expiresGiven);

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

// From the loaded configuration.
service::Outcome<MoxCli> NewMoxCli();

// The action behind a subcommand: the tree test's hook takes the call when one
// is set; otherwise op runs on the run's command object, and a failure of it
// (or of building that object) ends the process here.
rz::Error runMoxOperation(std::string_view command, const MoxArgs& args,
                          const std::function<service::Outcome<>(MoxCli&)>& op);

// A MoxArgs action bound to the record the tree shares.
cli::ActionFn bindMoxAction(const std::shared_ptr<MoxArgs>& args, rz::Error (MoxArgs::*method)(cli::ParseContext&));

// Help texts several subcommands share.
inline constexpr const char* kQuietHelp = "do not display the operations performed from the specified command";
inline constexpr const char* kStorageClassHelp =
    "storage class configuration, should be STANDARD or STANDARD_IA or COLD";
inline constexpr const char* kDownloadTmpHelp =
    "the path of temporary folder that stores temporary files for breakpoint downloading";

// Each subcommand's part of the tree, defined in the file of its operation.
void addGenSignedUrlCommand(cli::Command& mox, const std::shared_ptr<MoxArgs>& args);
void addLsCommand(cli::Command& mox, const std::shared_ptr<MoxArgs>& args);
void addCpCommand(cli::Command& mox, const std::shared_ptr<MoxArgs>& args);
void addMbCommand(cli::Command& mox, const std::shared_ptr<MoxArgs>& args);
void addRbCommand(cli::Command& mox, const std::shared_ptr<MoxArgs>& args);
void addRmCommand(cli::Command& mox, const std::shared_ptr<MoxArgs>& args);
void addSyncCommand(cli::Command& mox, const std::shared_ptr<MoxArgs>& args);

}  // namespace rz::commands
