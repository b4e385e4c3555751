#include "commands/mox/mox_cli.h"

#include "conf/bucket_endpoint_cache.h"
#include "conf/config.h"
#include "commands/abnormal_exit.h"
#include "service/mox_client_wrapper.h"
#include "service/mox_path.h"
#include "listing/object_list_iterator.h"
#include "console/output.h"
#include "util/prompt.h"
#include "util/timeutil.h"

namespace rz::commands {

using namespace rz::console;
using namespace rz::service;
using namespace rz::listing;
using namespace rz::transfer;

namespace {

constexpr std::string_view kScheme = "mox:/";
constexpr int64_t kDefaultExpires = 1800;

std::shared_ptr<const conf::ServerConfigProviderInterface> ServerSettings() {
  if (auto chain = conf::ServerConfigProvider()) return chain;
  return std::make_shared<conf::DefaultServerConfigProvider>();
}

std::string LocalTime(int64_t seconds) { return util::TranTimestamptoLocalTime(seconds, util::kLayoutPlain); }

// A cancelled prompt: nothing more is printed, the status is 1.
std::pair<MoxCliErrorCode, Error> Cancelled() { return {std::string(moxcliOperationCancel), Error()}; }

}  // namespace

MoxCli NewMoxCli() {
  auto client = moxClientInit("", "", "");
  if (!client) zevcliAbnormalExistErr(client.error());
  return MoxCli(*client, std::make_shared<cliHandler>());
}

// ls

void MoxCli::List(const std::string& moxPath, bool all, bool recursive, bool summarize) {
  auto checked = checkMoxPath(moxPath);
  if (checked.code != moxcliSuccess) zevcliAbnormalExistCodeErr(checked.code, checked.err);
  auto [bucket, key] = splitMoxBucketKey(moxPath);
  if (bucket.empty()) {
    auto listed = listBuckets(summarize);
    if (!listed) zevcliAbnormalExistErr(listed.error());
    return;
  }
  if (Error err = listObjects(bucket, key, all, recursive, summarize)) zevcliAbnormalExistErr(err);
}

Result<int64_t> MoxCli::listBuckets(bool summarize) {
  auto listed = moxClient->ListBuckets();
  if (!listed) return std::unexpected(listed.error());
  const auto buckets = listed->Buckets.value_or(std::vector<sdk::mox::BucketSummaryType>{});
  for (const auto& b : buckets) {
    auto created = util::TranUTCtoLocalTime(b.CreationDate, util::kLayoutUtc, util::kLayoutPlain);
    WriteConsole(fmt::sprintf("  %s  %7s  %s\n", created.value_or(""), b.Location, b.Name));
  }
  const auto count = static_cast<int64_t>(buckets.size());
  if (summarize) WriteConsole(fmt::sprintf(" Total Buckets: %d\n", count));
  return count;
}

Error MoxCli::listObjects(const std::string& bucket, const std::string& prefix, bool all, bool recursive,
                          bool summarize) {
  ObjectListSettings settings{
      .allPages = all, .recursive = recursive, .listing = true, .withPrefixObject = false, .pageSize = 1000};
  auto lister = NewObjectListIterator(moxClient, bucket, prefix, "", settings);
  int64_t dirs = 0, objects = 0, bytes = 0;
  for (;;) {
    auto item = lister->next();
    if (!item) return item.error();
    if (item->ended) {
      if (item->endInfo && item->endInfo->isTruncated) WriteConsole("more......\n");
      break;
    }
    if (item->dir) {
      WriteConsole(fmt::sprintf("  %19s %11s  %15s  %s\n", "", "", "PRE", item->dir->key));
      ++dirs;
    } else if (item->file) {
      const auto& f = *item->file;
      WriteConsole(fmt::sprintf("  %s %15d  %11s  %s\n", LocalTime(f.mtime), f.size, f.storageClass, f.key));
      ++objects;
      bytes += f.size;
    }
  }
  if (summarize) {
    WriteConsole(fmt::sprintf("Total PRE(s): %d\n", dirs));
    WriteConsole(fmt::sprintf("Total Object(s): %d\n", objects));
    WriteConsole(fmt::sprintf("Total Size Of Objects(byte): %d\n", bytes));
  }
  return {};
}

// mb

void MoxCli::MakeBucket(const std::string& moxPath, const std::string& region, bool quiet) {
  Quiet = quiet;
  auto [bucket, code] = makeBucketPreProcess(moxPath, region);
  if (code != moxcliSuccess) zevcliAbnormalExistCode(code);
  auto location = moxClient->PutBucket(bucket);
  if (!location) zevcliAbnormalExistErr(location.error());
  printIfNotQuiet("Make bucket: %s in region %s\n", bucket, *location);
}

Checked<std::string> MoxCli::makeBucketPreProcess(const std::string& moxPath, const std::string& region) {
  auto checked = checkMoxPath(moxPath);
  if (checked.code != moxcliSuccess) return {"", checked.code};
  auto [bucket, key] = splitMoxBucketKey(moxPath);
  if (bucket.empty()) return {"", std::string(moxcliBucketNameIsEmpty)};
  if (!key.empty()) return {"", std::string(moxcliBucketNameContainObjectName)};

  auto settings = ServerSettings();
  const std::string configured = settings->GetRegion().value;
  if (!region.empty() && region != configured) {
    auto autoSwitch = settings->GetUseAutoSwitchDomain();
    if (autoSwitch.found && autoSwitch.value) {
      const std::string domain = settings->GetDomainByRegion(region).value;
      auto* wrapper = dynamic_cast<moxClientWrapper*>(moxClient.get());
      if (wrapper == nullptr || !wrapper->moxClient()) return {"", std::string(moxcliInternalError)};
      // When the switch fails the bucket is made through the current endpoint.
      (void)modifiyMoxClientEndpointByEndpoint(*wrapper->moxClient(), domain);
    } else if (!util::PromptConfirm("Option 'auto switch domain' is turned off,default region %s will be used "
                                    "instead of %s, do you want to continue?",
                                    configured, region)) {
      return {"", std::string(moxcliOperationCancel)};
    }
  }
  return {bucket, std::string(moxcliSuccess)};
}

// rb

void MoxCli::RemoveBucket(const std::string& moxPath, bool force, bool yes, bool quiet) {
  Quiet = quiet;
  auto [bucket, code] = removeBucketPreProcess(moxPath);
  if (code != moxcliSuccess) zevcliAbnormalExistCode(code);
  auto [done, err] = removeBucketExecute(bucket, yes, force);
  if (done != moxcliSuccess) zevcliAbnormalExistCodeErr(done, err);
  if (auto cache = conf::BucketEndpointCacheProvider()) cache->Delete(bucket);
  printIfNotQuiet("Remove bucket: %s\n", bucket);
}

Checked<std::string> MoxCli::removeBucketPreProcess(const std::string& moxPath) {
  if (moxPath.empty() || moxPath.starts_with("/")) return {"", std::string(InvalidBucketName)};
  auto [bucket, key] = splitMoxBucketKey(moxPath);
  if (bucket.empty()) return {"", std::string(moxcliBucketNameIsEmpty)};
  if (!key.empty()) return {"", std::string(moxcliBucketNameContainObjectName)};
  return {bucket, std::string(moxcliSuccess)};
}

std::pair<MoxCliErrorCode, Error> MoxCli::removeBucketExecute(const std::string& bucket, bool yes, bool force) {
  if (force) {
    if (!yes && !util::PromptConfirm("Do you really want to REMOVE bucket %s%s and all objects in it?", kScheme,
                                     bucket)) {
      return Cancelled();
    }
    auto [deleted, err] = handler->multiDeleteDir(*moxClient, bucket, "");
    if (err) return {"", err};
  } else if (!yes && !util::PromptConfirm("Do you really want to REMOVE bucket %s%s?", kScheme, bucket)) {
    return Cancelled();
  }
  if (Error err = moxClient->DeleteBucket(bucket)) return {"", err};
  return {std::string(moxcliSuccess), Error()};
}

// rm

void MoxCli::RemoveObject(const std::string& moxPath, bool yes, bool recursive, bool quiet) {
  Quiet = quiet;
  auto [args, code] = removeObjectPreProcess(moxPath, recursive);
  if (code != moxcliSuccess) zevcliAbnormalExistCode(code);
  auto [deleted, err] = removeObjectExecute(args, yes);
  printIfNotQuiet("[%d] objects removed on remote.\n", deleted);
  if (err) zevcliAbnormalExistErr(err);
}

Checked<removeObjectArgs> MoxCli::removeObjectPreProcess(const std::string& moxPath, bool recursive) {
  auto checked = checkMoxPath(moxPath);
  if (checked.code != moxcliSuccess) return {{}, checked.code};
  auto [bucket, key] = splitMoxBucketKey(moxPath);
  if (bucket.empty()) return {{}, std::string(moxcliBucketNameIsEmpty)};
  if (recursive) return {{key, bucket, true}, std::string(moxcliSuccess)};
  if (!key.empty() && !key.ends_with('/')) return {{key, bucket, false}, std::string(moxcliSuccess)};
  return {{}, std::string(moxcliRmDirMustUseRecursive)};
}

std::pair<int64_t, Error> MoxCli::removeObjectExecute(const removeObjectArgs& args, bool yes) {
  if (args.isDir) {
    if (!yes && !util::PromptConfirm("Do you really want to DELETE all objects in %s%s/%s?", kScheme,
                                     args.bucketName, args.objectKey)) {
      return {0, Error()};
    }
    return handler->multiDeleteDir(*moxClient, args.bucketName, args.objectKey);
  }
  if (!yes && !util::PromptConfirm("Do you really want to DELETE object %s%s/%s?", kScheme, args.bucketName,
                                   args.objectKey)) {
    return {0, Error()};
  }
  if (Error err = handler->utilDeleteObject(*moxClient, args.bucketName, args.objectKey)) return {0, err};
  return {1, Error()};
}

// gen_signed_url

void MoxCli::GenSignedUrl(const std::string& moxPath, int64_t expires, bool expiresGiven) {
  auto [args, code] = genSignedUrlPreProcess(moxPath, expires, expiresGiven);
  if (code != moxcliSuccess) zevcliAbnormalExistCode(code);
  auto url = moxClient->BasicGeneratePresignedUrl(args.bucketName, args.objectKey, args.expires);
  if (!url) zevcliAbnormalExistErr(url.error());
  WriteConsole(*url + "\n");
}

Checked<genSignedUrlArgs> MoxCli::genSignedUrlPreProcess(const std::string& moxPath, int64_t expires,
                                                         bool expiresGiven) {
  auto checked = checkMoxPath(moxPath);
  if (checked.code != moxcliSuccess) return {{}, checked.code};
  auto [bucket, key] = splitMoxBucketKey(moxPath);
  if (bucket.empty()) return {{}, std::string(moxcliBucketNameIsEmpty)};
  if (key.empty()) return {{}, std::string(moxcliObjectKeyIsEmpty)};
  if (!expiresGiven) return {{bucket, key, kDefaultExpires}, std::string(moxcliSuccess)};
  if (expires < -1) return {{}, std::string(moxcliExpireLessNegativeOne)};
  return {{bucket, key, expires}, std::string(moxcliSuccess)};
}

}  // namespace rz::commands
