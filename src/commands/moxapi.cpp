#include "commands/moxapi.h"

#include "commands/not_built.h"

namespace rz::commands {

// Each action names the operation call that replaces the stand-in.

rz::Error MoxApiArgs::putBucketAcl(cli::ParseContext& ctx) {
  // PutBucketAcl(srcPath, srcMoxPath, canned)
  notBuiltYet(ctx, "moxapi put-bucket-acl");
}

rz::Error MoxApiArgs::getBucketAcl(cli::ParseContext& ctx) {
  // GetBucketAcl(srcMoxPath)
  notBuiltYet(ctx, "moxapi get-bucket-acl");
}

rz::Error MoxApiArgs::putLifecycle(cli::ParseContext& ctx) {
  // PutLifecycle(srcPath, srcMoxPath, template_)
  notBuiltYet(ctx, "moxapi put-lifecycle");
}

rz::Error MoxApiArgs::getLifecycle(cli::ParseContext& ctx) {
  // GetLifecycle(srcMoxPath)
  notBuiltYet(ctx, "moxapi get-lifecycle");
}

rz::Error MoxApiArgs::deleteLifecycle(cli::ParseContext& ctx) {
  // DeleteLifecycle(srcMoxPath)
  notBuiltYet(ctx, "moxapi delete-lifecycle");
}

rz::Error MoxApiArgs::putLogging(cli::ParseContext& ctx) {
  // PutLogging(srcMoxPath /* target bucket */, srcMoxKeyPath /* target prefix */, dstMoxPath /* bucket */)
  notBuiltYet(ctx, "moxapi put-logging");
}

rz::Error MoxApiArgs::getLogging(cli::ParseContext& ctx) {
  // GetLogging(srcMoxPath)
  notBuiltYet(ctx, "moxapi get-logging");
}

rz::Error MoxApiArgs::deleteLogging(cli::ParseContext& ctx) {
  // DeleteLogging(srcMoxPath)
  notBuiltYet(ctx, "moxapi delete-logging");
}

rz::Error MoxApiArgs::putBucketStorageClass(cli::ParseContext& ctx) {
  // PutBucketStorageClass(srcMoxPath, storageClass)
  notBuiltYet(ctx, "moxapi put-bucket-storage-class");
}

rz::Error MoxApiArgs::getBucketStorageClass(cli::ParseContext& ctx) {
  // GetBucketStorageClass(srcMoxPath)
  notBuiltYet(ctx, "moxapi get-bucket-storage-class");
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
