// put-lifecycle, get-lifecycle and delete-lifecycle: a bucket's lifecycle
// rules, from a JSON file; --template prints a sample document instead.
#include <vector>

#include "commands/abnormal_exit.h"
#include "commands/moxapi/mox_api.h"
#include "commands/moxapi/ops.h"

namespace rz::commands {

using namespace rz::console;
using namespace rz::service;

namespace {

namespace mox = sdk::mox;

// Filled by putLifecyclePreProcess, and left empty when only the template is wanted.
struct putLifecycleArgs {
  std::string bucketName;
  std::string lifecycle;  // the file's bytes as read
};

// Builds one sample rule in the record type and serialises it, so the sample has the same shape
// that readDocument checks incoming files against. The ${...} and $(...) placeholders are printed
// literally for the user to replace.
std::string lifecycleTemplate() {
  mox::LifecycleRuleType rule;
  rule.Id = "sample-id";
  rule.Status = "enabled";
  rule.Resource = std::vector<std::string>{"${bucket_name}/${prefix}/*"};
  rule.Condition.Time.DateGreaterThan = "$(lastModified)+P30D";
  rule.Action.Name = "Transition";
  rule.Action.StorageClass = "STANDARD_IA";
  mox::GetBucketLifecycleResult doc;
  doc.Rule = std::vector<mox::LifecycleRuleType>{rule};
  return IndentJson(mox::ToJson(doc));
}

Outcome<putLifecycleArgs> putLifecyclePreProcess(const std::string& lifecycleFile, const std::string& bucketPath,
                                                 bool showTemplate) {
  putLifecycleArgs args;
  // With --template nothing is validated, so a missing bucket name or file is not an error.
  if (showTemplate) return args;
  // The bucket is checked before the file, so when both are missing a bucket path failure is
  // reported first.
  auto bucket = checkBucketPath(bucketPath);
  if (!bucket) return std::unexpected(bucket.error());
  args.bucketName = std::move(*bucket);
  if (lifecycleFile.empty()) {
    return std::unexpected(failureOf(moxcliPutLifecycleNoConfigAndBucket,
                                     Error::Message("you must specify lifecycle_config_file and bucket_name")));
  }
  // The file is checked for JSON syntax and against the lifecycle record's shape. The raw bytes
  // are kept for sending.
  auto read = readDocument<mox::GetBucketLifecycleResult>(lifecycleFile);
  if (!read) return std::unexpected(read.error());
  args.lifecycle = std::move(*read);
  return args;
}

Outcome<> putLifecycleExecute(moxClientInterface& client, const putLifecycleArgs& args, bool showTemplate) {
  // Prints the sample and returns before touching the client; the empty args are ignored.
  if (showTemplate) {
    WriteConsole(lifecycleTemplate());
    return {};
  }
  // Echoes the file indented before sending. The text sent is unchanged, so member order and
  // number forms reach the service as written.
  WriteConsole(IndentJson(args.lifecycle));
  return calledOk(client.PutBucketLifecycleFromString(args.bucketName, args.lifecycle));
}

}  // namespace

rz::Error MoxApiArgs::putLifecycle(cli::ParseContext& ctx) {
  return runMoxApiOperation(ctx, "moxapi put-lifecycle", *this,
                            [this](MoxApi& api) { return api.PutLifecycle(srcPath, srcMoxPath, template_); });
}

rz::Error MoxApiArgs::getLifecycle(cli::ParseContext& ctx) {
  return runMoxApiOperation(ctx, "moxapi get-lifecycle", *this,
                            [this](MoxApi& api) { return api.GetLifecycle(srcMoxPath); });
}

rz::Error MoxApiArgs::deleteLifecycle(cli::ParseContext& ctx) {
  return runMoxApiOperation(ctx, "moxapi delete-lifecycle", *this,
                            [this](MoxApi& api) { return api.DeleteLifecycle(srcMoxPath); });
}

void addLifecycleCommands(cli::Command& moxapi, const std::shared_ptr<MoxApiArgs>& args) {
  MoxApiArgs* a = args.get();
  auto& putLc =
      moxapi.AddCommand("put-lifecycle", "put lifecycle.").Action(bindMoxApiAction(args, &MoxApiArgs::putLifecycle));
  putLc
      .AddFlag("lifecycle-config-file",
               "path to lifecycle file in json format, use --template to get an template of the file.")
      .String(&a->srcPath);
  // Not required here, unlike get-lifecycle and delete-lifecycle, because --template works without
  // a bucket. putLifecyclePreProcess enforces it otherwise.
  putLc.AddFlag("bucket-name", "bucket you want to put lifecycle for.").String(&a->srcMoxPath);
  putLc.AddFlag("template", "generates a lifeycle template for the given bucket.").Bool(&a->template_);

  auto& getLc =
      moxapi.AddCommand("get-lifecycle", "get lifecycle.").Action(bindMoxApiAction(args, &MoxApiArgs::getLifecycle));
  getLc.AddFlag("bucket-name", "bucket you want to get lifecycle config for.").Required().String(&a->srcMoxPath);

  auto& delLc = moxapi.AddCommand("delete-lifecycle", "delete lifecycle.")
                    .Action(bindMoxApiAction(args, &MoxApiArgs::deleteLifecycle));
  delLc.AddFlag("bucket-name", "bucket you want to delete lifecycle config.").Required().String(&a->srcMoxPath);
}

Outcome<> PutLifecycle(moxClientInterface& client, const std::string& lifecycleFile, const std::string& bucketPath,
                       bool showTemplate) {
  auto args = putLifecyclePreProcess(lifecycleFile, bucketPath, showTemplate);
  if (!args) return std::unexpected(args.error());
  return putLifecycleExecute(client, *args, showTemplate);
}

Outcome<> GetLifecycle(moxClientInterface& client, const std::string& bucketPath) {
  // Refusals carry the code alone; a service error becomes the command's failure.
  auto bucket = bucketOf(bucketPath);
  if (!bucket) return std::unexpected(bucket.error());
  auto lifecycle = client.GetBucketLifecycle(*bucket);
  if (!lifecycle) return std::unexpected(failureOf(lifecycle.error()));
  // Printed as the record writer serialises it, indented, followed by a newline.
  printRecord(*lifecycle);
  return {};
}

Outcome<> DeleteLifecycle(moxClientInterface& client, const std::string& bucketPath) {
  auto bucket = bucketOf(bucketPath);
  if (!bucket) return std::unexpected(bucket.error());
  // Nothing is printed on success; calledOk only turns a returned error into a failure.
  return calledOk(client.DeleteBucketLifecycle(*bucket));
}

Outcome<> MoxApi::PutLifecycle(const std::string& lifecycleFile, const std::string& bucketPath, bool showTemplate) {
  // Forwards to the free function with the held client.
  return commands::PutLifecycle(*moxClient, lifecycleFile, bucketPath, showTemplate);
}

Outcome<> MoxApi::GetLifecycle(const std::string& bucketPath) { return commands::GetLifecycle(*moxClient, bucketPath); }

Outcome<> MoxApi::DeleteLifecycle(const std::string& bucketPath) {
  return commands::DeleteLifecycle(*moxClient, bucketPath);
}

}  // namespace rz::commands
