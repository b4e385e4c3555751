// put-bucket-storage-class and get-bucket-storage-class: a bucket's default
// storage class.
#include <fmt/printf.h>

#include "commands/abnormal_exit.h"
#include "commands/moxapi/mox_api.h"
#include "commands/moxapi/ops.h"
#include "service/mox_path.h"

namespace rz::commands {

using namespace rz::console;
using namespace rz::service;

namespace {

// Holds the checked bucket name and the class as getStorageClassFromStr returns it.
struct putBucketStorageClassArgs {
  std::string bucketName;
  std::string storageClass;  // upper case
};

// Every refusal shows its suggestion alone.
Outcome<putBucketStorageClassArgs> putBucketStorageClassPreProcess(const std::string& bucketPath,
                                                                   const std::string& storageClass) {
  // The bucket path is refused first, then an empty class, then an unknown one.
  auto bucket = bucketOf(bucketPath);
  if (!bucket) return std::unexpected(bucket.error());
  // The flag parser requires a value, but direct calls of PutBucketStorageClass can still pass an
  // empty string.
  if (storageClass.empty()) return std::unexpected(failureOf(moxcliStorageClasssIsEmpty));
  auto normalised = getStorageClassFromStr(storageClass);
  // A name that getStorageClassFromStr does not accept is refused with that function's code.
  if (!normalised) return std::unexpected(failureOf(normalised.error().code));
  return putBucketStorageClassArgs{std::move(*bucket), std::move(*normalised)};
}

}  // namespace

rz::Error MoxApiArgs::putBucketStorageClass(cli::ParseContext& ctx) {
  return runMoxApiOperation(ctx, "moxapi put-bucket-storage-class", *this,
                            [this](MoxApi& api) { return api.PutBucketStorageClass(srcMoxPath, storageClass); });
}

rz::Error MoxApiArgs::getBucketStorageClass(cli::ParseContext& ctx) {
  return runMoxApiOperation(ctx, "moxapi get-bucket-storage-class", *this,
                            [this](MoxApi& api) { return api.GetBucketStorageClass(srcMoxPath); });
}

void addStorageClassCommands(cli::Command& moxapi, const std::shared_ptr<MoxApiArgs>& args) {
  MoxApiArgs* a = args.get();
  auto& putSc = moxapi
                    .AddCommand("put-bucket-storage-class",
                                "storage class configuration, should be STANDARD or STANDARD_IA or COLD.")
                    .Action(bindMoxApiAction(args, &MoxApiArgs::putBucketStorageClass));
  putSc.AddFlag("bucket-name", "bucket you want to put bucket storege for.").Required().String(&a->srcMoxPath);
  // The accepted values come from service::kStorageClasses.
  putSc.AddFlag("storage-class", "bucket storage class, should be STANDARD or STANDARD_IA or COLD.")
      .Required()
      .Values({service::kStorageClasses.begin(), service::kStorageClasses.end()})
      .String(&a->storageClass);

  auto& getSc = moxapi.AddCommand("get-bucket-storage-class", "get bucket storage class.")
                    .Action(bindMoxApiAction(args, &MoxApiArgs::getBucketStorageClass));
  // Uses the same flag and field as put-bucket-storage-class, so the bucket always comes from
  // srcMoxPath.
  getSc.AddFlag("bucket-name", "bucket you want to put bucket storege for.").Required().String(&a->srcMoxPath);
}

Outcome<> PutBucketStorageClass(moxClientInterface& client, const std::string& bucketPath,
                                const std::string& storageClass) {
  auto args = putBucketStorageClassPreProcess(bucketPath, storageClass);
  if (!args) return std::unexpected(args.error());
  // Nothing is printed on success.
  return calledOk(client.PutBucketStorageclass(args->bucketName, args->storageClass));
}

Outcome<> GetBucketStorageClass(moxClientInterface& client, const std::string& bucketPath) {
  auto bucket = bucketOf(bucketPath);
  if (!bucket) return std::unexpected(bucket.error());
  // The reply is printed through a fixed template, not through printRecord.
  auto cls = client.GetBucketStorageclass(*bucket);
  if (!cls) return std::unexpected(failureOf(cls.error()));
  // Uses four spaces of indent, unlike IndentJson's two. A reply of COLD prints the single member
  // "storageClass": "COLD" between braces on their own lines.
  WriteConsole(fmt::sprintf("{\n    \"storageClass\": \"%s\"\n}\n", *cls));
  return {};
}

Outcome<> MoxApi::PutBucketStorageClass(const std::string& bucketPath, const std::string& storageClass) {
  // Forwards to the free function with the held client.
  return commands::PutBucketStorageClass(*moxClient, bucketPath, storageClass);
}

Outcome<> MoxApi::GetBucketStorageClass(const std::string& bucketPath) {
  return commands::GetBucketStorageClass(*moxClient, bucketPath);
}

}  // namespace rz::commands
