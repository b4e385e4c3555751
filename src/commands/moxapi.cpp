#include "commands/moxapi.h"

#include <optional>
#include <utility>

#include "commands/moxapi/mox_api.h"

namespace rz::commands {

using namespace rz::service;

namespace {

// moxapiClient: the run's command object, built by the first action.
std::optional<commands::MoxApi>& moxapiClient() {
  static std::optional<commands::MoxApi> client;
  return client;
}

commands::MoxApi& initMoxapiClient() {
  if (!moxapiClient()) moxapiClient().emplace(commands::NewMoxApi());
  return *moxapiClient();
}

MoxApiOperationHook& operationHook() {
  static MoxApiOperationHook hook;
  return hook;
}

// True when a test took the call instead.
bool Intercepted(std::string_view command, const MoxApiArgs& args) {
  if (!operationHook()) return false;
  operationHook()(command, args);
  return true;
}

}  // namespace

void SetMoxApiOperationHook(MoxApiOperationHook hook) { operationHook() = std::move(hook); }

// Operations end the run themselves on failure; returning means success.

rz::Error MoxApiArgs::putBucketAcl(cli::ParseContext&) {
  if (Intercepted("moxapi put-bucket-acl", *this)) return {};
  initMoxapiClient().PutBucketAcl(srcPath, srcMoxPath, canned);
  return {};
}

rz::Error MoxApiArgs::getBucketAcl(cli::ParseContext&) {
  if (Intercepted("moxapi get-bucket-acl", *this)) return {};
  initMoxapiClient().GetBucketAcl(srcMoxPath);
  return {};
}

rz::Error MoxApiArgs::putLifecycle(cli::ParseContext&) {
  if (Intercepted("moxapi put-lifecycle", *this)) return {};
  initMoxapiClient().PutLifecycle(srcPath, srcMoxPath, template_);
  return {};
}

rz::Error MoxApiArgs::getLifecycle(cli::ParseContext&) {
  if (Intercepted("moxapi get-lifecycle", *this)) return {};
  initMoxapiClient().GetLifecycle(srcMoxPath);
  return {};
}

rz::Error MoxApiArgs::deleteLifecycle(cli::ParseContext&) {
  if (Intercepted("moxapi delete-lifecycle", *this)) return {};
  initMoxapiClient().DeleteLifecycle(srcMoxPath);
  return {};
}

// srcMoxPath is the target bucket here and dstMoxPath the bucket being configured.
rz::Error MoxApiArgs::putLogging(cli::ParseContext&) {
  if (Intercepted("moxapi put-logging", *this)) return {};
  initMoxapiClient().PutLogging(srcMoxPath, srcMoxKeyPath, dstMoxPath);
  return {};
}

rz::Error MoxApiArgs::getLogging(cli::ParseContext&) {
  if (Intercepted("moxapi get-logging", *this)) return {};
  initMoxapiClient().GetLogging(srcMoxPath);
  return {};
}

rz::Error MoxApiArgs::deleteLogging(cli::ParseContext&) {
  if (Intercepted("moxapi delete-logging", *this)) return {};
  initMoxapiClient().DeleteLogging(srcMoxPath);
  return {};
}

rz::Error MoxApiArgs::putBucketStorageClass(cli::ParseContext&) {
  if (Intercepted("moxapi put-bucket-storage-class", *this)) return {};
  initMoxapiClient().PutBucketStorageClass(srcMoxPath, storageClass);
  return {};
}

rz::Error MoxApiArgs::getBucketStorageClass(cli::ParseContext&) {
  if (Intercepted("moxapi get-bucket-storage-class", *this)) return {};
  initMoxapiClient().GetBucketStorageClass(srcMoxPath);
  return {};
}

std::shared_ptr<MoxApiArgs> BuildMoxApi(cli::Command& moxapi) {
  auto args = std::make_shared<MoxApiArgs>();
  MoxApiArgs* a = args.get();
  auto bind = [args](rz::Error (MoxApiArgs::*method)(cli::ParseContext&)) {
    return [args, method](cli::ParseContext& ctx) { return ((*args).*method)(ctx); };
  };

  auto& putAcl = moxapi.AddCommand("put-bucket-acl", "put bucket ACL.").Action(bind(&MoxApiArgs::putBucketAcl));
  putAcl.AddFlag("acl-config-file", "path to acl file in json format.").String(&a->srcPath);
  putAcl.AddFlag("bucket-name", "bucket you want to put acl for.").Required().String(&a->srcMoxPath);
  putAcl.AddFlag("canned",
                 "set the canned acl of the given bucket, it can be: 'private', 'public-read' or 'public-read-write'")
      .String(&a->canned);

  auto& getAcl = moxapi.AddCommand("get-bucket-acl", "get bucket ACL.").Action(bind(&MoxApiArgs::getBucketAcl));
  getAcl.AddFlag("bucket-name", "bucket you want to get acl for.").Required().String(&a->srcMoxPath);

  auto& putLc = moxapi.AddCommand("put-lifecycle", "put lifecycle.").Action(bind(&MoxApiArgs::putLifecycle));
  putLc.AddFlag("lifecycle-config-file",
                "path to lifecycle file in json format, use --template to get an template of the file.")
      .String(&a->srcPath);
  putLc.AddFlag("bucket-name", "bucket you want to put lifecycle for.").String(&a->srcMoxPath);
  putLc.AddFlag("template", "generates a lifeycle template for the given bucket.").Bool(&a->template_);

  auto& getLc = moxapi.AddCommand("get-lifecycle", "get lifecycle.").Action(bind(&MoxApiArgs::getLifecycle));
  getLc.AddFlag("bucket-name", "bucket you want to get lifecycle config for.").Required().String(&a->srcMoxPath);

  auto& delLc = moxapi.AddCommand("delete-lifecycle", "delete lifecycle.").Action(bind(&MoxApiArgs::deleteLifecycle));
  delLc.AddFlag("bucket-name", "bucket you want to delete lifecycle config.").Required().String(&a->srcMoxPath);

  auto& putLog = moxapi.AddCommand("put-logging", "put logging.").Action(bind(&MoxApiArgs::putLogging));
  putLog.AddFlag("target-bucket", "which bucket will the log put to.").String(&a->srcMoxPath);
  putLog.AddFlag("target-prefix", "which prefix will the log put to.").String(&a->srcMoxKeyPath);
  putLog.AddFlag("bucket-name", "bucket you want to put logging for.").Required().String(&a->dstMoxPath);

  auto& getLog = moxapi.AddCommand("get-logging", "get logging.").Action(bind(&MoxApiArgs::getLogging));
  getLog.AddFlag("bucket-name", "bucket you want to list logging for.").Required().String(&a->srcMoxPath);

  auto& delLog = moxapi.AddCommand("delete-logging", "delete logging.").Action(bind(&MoxApiArgs::deleteLogging));
  delLog.AddFlag("bucket-name", "bucket you want to delete logging for.").Required().String(&a->srcMoxPath);

  auto& putSc = moxapi
                    .AddCommand("put-bucket-storage-class",
                                "storage class configuration, should be STANDARD or STANDARD_IA or COLD.")
                    .Action(bind(&MoxApiArgs::putBucketStorageClass));
  putSc.AddFlag("bucket-name", "bucket you want to put bucket storege for.").Required().String(&a->srcMoxPath);
  putSc.AddFlag("storage-class", "bucket storage class, should be STANDARD or STANDARD_IA or COLD.")
      .Required()
      .String(&a->storageClass);

  auto& getSc = moxapi.AddCommand("get-bucket-storage-class", "get bucket storage class.")
                    .Action(bind(&MoxApiArgs::getBucketStorageClass));
  getSc.AddFlag("bucket-name", "bucket you want to put bucket storege for.").Required().String(&a->srcMoxPath);

  return args;
}

}  // namespace rz::commands
