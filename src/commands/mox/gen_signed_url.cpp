// gen_signed_url: a presigned download URL for one object.
#include "commands/mox/mox_cli.h"
#include "console/output.h"
#include "service/mox_path.h"

namespace rz::commands {

using namespace rz::console;
using namespace rz::service;

namespace {

constexpr int64_t kDefaultExpires = 1800;

}  // namespace

rz::Error MoxArgs::genSignedUrl(cli::ParseContext& ctx) {
  return runMoxOperation(ctx, "mox gen_signed_url", *this, [this](MoxCli& cli) {
    return cli.GenSignedUrl(moxPath, expires, expires != kExpiresNotGiven);
  });
}

void addGenSignedUrlCommand(cli::Command& mox, const std::shared_ptr<MoxArgs>& args) {
  auto& gen = mox.AddCommand("gen_signed_url", "generate signed url with given MOX path.")
                  .Action(bindMoxAction(args, &MoxArgs::genSignedUrl));
  gen.AddArg("MOX_PATH", "the MOX path will be used by signed url.").Required().String(&args->moxPath);
  gen.AddFlag("expires",
              "you can specify the expiration time for the signed url, the expirationtime must be equal or greater "
              "than -1, in which -1 means never expires.")
      .Short('e')
      .Int(&args->expires);
}

Outcome<> MoxCli::GenSignedUrl(const std::string& moxPath, int64_t expires, bool expiresGiven) {
  auto args = genSignedUrlPreProcess(moxPath, expires, expiresGiven);
  if (!args) return std::unexpected(args.error());
  auto url = moxClient->BasicGeneratePresignedUrl(args->bucketName, args->objectKey, args->expires);
  if (!url) return std::unexpected(failureOf(url.error()));
  WriteConsole(*url + "\n");
  return {};
}

Outcome<genSignedUrlArgs> MoxCli::genSignedUrlPreProcess(const std::string& moxPath, int64_t expires,
                                                         bool expiresGiven) {
  // The refusals here show their suggestion alone.
  if (auto checked = checkMoxPath(moxPath); !checked) return std::unexpected(failureOf(checked.error().code));
  auto [bucket, key] = splitMoxBucketKey(moxPath);
  if (bucket.empty()) return std::unexpected(failureOf(moxcliBucketNameIsEmpty));
  if (key.empty()) return std::unexpected(failureOf(moxcliObjectKeyIsEmpty));
  if (!expiresGiven) return genSignedUrlArgs{bucket, key, kDefaultExpires};
  if (expires < -1) return std::unexpected(failureOf(moxcliExpireLessNegativeOne));
  return genSignedUrlArgs{bucket, key, expires};
}

}  // namespace rz::commands
