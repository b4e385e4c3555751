// The command object of the `moxapi` family: the one service client through
// which its bucket configuration operations (ACL, lifecycle, logging, storage
// class) talk to the service. Built once per run, on the first command. Each
// resource's commands live in their own file with their part of the tree.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "cli/app.h"
#include "commands/moxapi.h"
#include "service/errors.h"
#include "service/mox_client_process.h"

namespace rz::commands {

class MoxApi {
 public:
  explicit MoxApi(std::shared_ptr<service::moxClientInterface> client) : moxClient(std::move(client)) {}

  // The wrapper when auto switch domain is on, else the facade itself.
  std::shared_ptr<service::moxClientInterface> moxClient;

  // The bucket configuration commands of moxapi/ops.h through moxClient.
  service::Outcome<> PutBucketAcl(const std::string& aclFile, const std::string& bucketPath, const std::string& canned);
  service::Outcome<> GetBucketAcl(const std::string& bucketPath);
  service::Outcome<> PutLifecycle(const std::string& lifecycleFile, const std::string& bucketPath, bool showTemplate);
  service::Outcome<> GetLifecycle(const std::string& bucketPath);
  service::Outcome<> DeleteLifecycle(const std::string& bucketPath);
  service::Outcome<> PutLogging(const std::string& targetBucketPath, const std::string& targetPrefix,
                                const std::string& bucketPath);
  service::Outcome<> GetLogging(const std::string& bucketPath);
  service::Outcome<> DeleteLogging(const std::string& bucketPath);
  service::Outcome<> PutBucketStorageClass(const std::string& bucketPath, const std::string& storageClass);
  service::Outcome<> GetBucketStorageClass(const std::string& bucketPath);
};

// From the run's configuration folder.
service::Outcome<MoxApi> NewMoxApi(const RunContext& run);

// The action behind a subcommand: the tree test's hook takes the call when one
// is set; otherwise op runs on the run's command object, and a failure of it
// (or of building that object) ends the run once the action returns.
rz::Error runMoxApiOperation(cli::ParseContext& ctx, std::string_view command, const MoxApiArgs& args,
                             const std::function<service::Outcome<>(MoxApi&)>& op);

// A MoxApiArgs action bound to the record the tree shares.
cli::ActionFn bindMoxApiAction(const std::shared_ptr<MoxApiArgs>& args,
                               rz::Error (MoxApiArgs::*method)(cli::ParseContext&));

// Each resource's subcommands, defined in the file of their operations.
void addAclCommands(cli::Command& moxapi, const std::shared_ptr<MoxApiArgs>& args);
void addLifecycleCommands(cli::Command& moxapi, const std::shared_ptr<MoxApiArgs>& args);
void addLoggingCommands(cli::Command& moxapi, const std::shared_ptr<MoxApiArgs>& args);
void addStorageClassCommands(cli::Command& moxapi, const std::shared_ptr<MoxApiArgs>& args);

}  // namespace rz::commands
