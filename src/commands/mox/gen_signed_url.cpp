// gen_signed_url: a presigned download URL for one object.
#include "commands/mox/gen_signed_url.h"

#include "commands/mox/mox_cli.h"
#include "console/output.h"
#include "service/mox_path.h"

namespace rz::commands {

using namespace rz::console;
using namespace rz::service;

namespace {

// Used whenever the expires option was not given.
constexpr int64_t kDefaultExpires = 1800;

// The request after validation; expires is either the default or a value of -1 or more.
struct genSignedUrlArgs {
  std::string bucketName;
  std::string objectKey;
  int64_t expires = 0;
};

class GenSignedUrlCommand : public MoxCli {
 public:
  explicit GenSignedUrlCommand(const MoxCli& shared) : MoxCli(shared) {}

  // expiresGiven is false when the option was left at its default.
  Outcome<> GenSignedUrl(const std::string& moxPath, int64_t expires, bool expiresGiven);

  // Checks run in order: path form, then empty bucket, empty key, expires range; the first one
  // that fails is returned as its code alone.
  Outcome<genSignedUrlArgs> genSignedUrlPreProcess(const std::string& moxPath, int64_t expires, bool expiresGiven);
};

}  // namespace

std::shared_ptr<GenSignedUrlArgs> addGenSignedUrlCommand(cli::Command& mox, RunContext& run) {
  auto args = std::make_shared<GenSignedUrlArgs>();
  auto& gen = mox.AddCommand("gen_signed_url", "generate signed url with given MOX path.")
                  .Action([args, &run](cli::ParseContext& ctx) {
                    return runMoxOperation(run, ctx, "mox gen_signed_url", [&a = *args](MoxCli& cli) {
                      // kExpiresNotGiven marks an option left at its default, so an explicit value
                      // equal to the default still counts as given and is range-checked.
                      return GenSignedUrlCommand(cli).GenSignedUrl(a.moxPath, a.expires, a.expires != kExpiresNotGiven);
                    });
                  });
  gen.AddArg("MOX_PATH", "the MOX path will be used by signed url.").Required().String(&args->moxPath);
  gen.AddFlag("expires",
              "you can specify the expiration time for the signed url, the expirationtime must be equal or greater "
              "than -1, in which -1 means never expires.")
      .Short('e')
      .Int(&args->expires);
  return args;
}

Outcome<> GenSignedUrlCommand::GenSignedUrl(const std::string& moxPath, int64_t expires, bool expiresGiven) {
  auto args = genSignedUrlPreProcess(moxPath, expires, expiresGiven);
  if (!args) return std::unexpected(args.error());
  // The URL is built with the validated bucket, key and expiry; a failure here carries no code of
  // its own.
  auto url = moxClient->BasicGeneratePresignedUrl(args->bucketName, args->objectKey, args->expires);
  if (!url) return std::unexpected(failureOf(url.error()));
  // The URL goes through the console writer followed by a newline, whether or not quiet is set.
  WriteConsole(*url + "\n");
  return {};
}

Outcome<genSignedUrlArgs> GenSignedUrlCommand::genSignedUrlPreProcess(const std::string& moxPath, int64_t expires,
                                                         bool expiresGiven) {
  // The refusals here show their suggestion alone.
  if (auto checked = checkMoxPath(moxPath); !checked) return std::unexpected(failureOf(checked.error().code));
  auto [bucket, key] = splitMoxBucketKey(moxPath);
  if (bucket.empty()) return std::unexpected(failureOf(moxcliBucketNameIsEmpty));
  if (key.empty()) return std::unexpected(failureOf(moxcliObjectKeyIsEmpty));
  // Returned before the range check, so the not-given marker never meets the -1 test.
  if (!expiresGiven) return genSignedUrlArgs{bucket, key, kDefaultExpires};
  // -1 (never expires) and 0 pass through unchanged; -2 and below are refused.
  if (expires < -1) return std::unexpected(failureOf(moxcliExpireLessNegativeOne));
  return genSignedUrlArgs{bucket, key, expires};
}

}  // namespace rz::commands
