// mb/make-bucket: one bucket, in the configured region or another one.
#include "commands/mox/mb.h"

#include <fmt/format.h>

#include <cstdio>

#include "commands/mox/mox_cli.h"
#include "conf/config.h"
#include "console/output.h"
#include "service/mox_client_wrapper.h"
#include "service/mox_path.h"
#include "util/prompt.h"

namespace rz::commands {

using namespace rz::console;
using namespace rz::service;

namespace {

// Is true only when a server config file provider exists and its Domains map has this region with
// a non-empty Endpoint. Without a provider the answer is false, so the warning follows.
bool HasOwnEndpoint(const conf::Folder& config, const std::string& region) {
  if (!config.serverConfigFileProvider) return false;
  const auto& domains = config.serverConfigFileProvider->cfg().Domains;
  auto entry = domains.find(region);
  return entry != domains.end() && !entry->second.Endpoint.empty();
}

// Without a section of its own the region's bucket lands wherever the Domain
// or the built-in table leads, maybe in another region: say where, and what
// setting would change it.
void WarnNoOwnEndpoint(const conf::Folder& config, const std::string& region, const std::string& usedEndpoint) {
  // Written straight to stderr and flushed, so --quiet, which only affects the console's
  // printIfNotQuiet, does not hide it. An empty config path is shown as the word "config".
  std::string text = fmt::format("Warning: region {} has no endpoint of its own in the settings; ", region);
  if (usedEndpoint.empty()) {
    text += "the bucket is made through the configured Domain, in its region.\n";
  } else {
    text += fmt::format("the bucket is made through {}.\n", usedEndpoint);
  }
  text += fmt::format("To name its endpoint, add to {}:\n[Domains \"{}\"]\nEndpoint = <host[:port]>\n",
                      config.configPath.empty() ? std::string("config") : config.configPath, region);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}


class MbCommand : public MoxCli {
 public:
  explicit MbCommand(const MoxCli& shared) : MoxCli(shared) {}

  Outcome<> MakeBucket(const std::string& moxPath, const std::string& region, bool quiet);

  Outcome<std::string> makeBucketPreProcess(const std::string& moxPath, const std::string& region);
};

}  // namespace

// BUCKET_NAME is required. --region stays empty when not given, and then the configured region is
// used with no prompt or switch.
std::shared_ptr<MbArgs> addMbCommand(cli::Command& mox, RunContext& run) {
  auto args = std::make_shared<MbArgs>();
  auto& mb = mox.AddCommand("mb", "make bucket.").Alias("make-bucket").Action([args, &run](cli::ParseContext& ctx) {
    return runMoxOperation(run, ctx, "mox mb", [&a = *args](MoxCli& cli) {
      return MbCommand(cli).MakeBucket(a.moxPath, a.region, a.quiet);
    });
  });
  mb.AddArg("BUCKET_NAME", "bucket name you want to create.").Required().String(&args->moxPath);
  mb.AddFlag("region", "specify the region for the bucket").Short('r').String(&args->region);
  mb.AddFlag("quiet", kQuietHelp).Bool(&args->quiet);
  return args;
}

// Quiet is set before the checks. The location that PutBucket returns, not the requested region,
// is what the success line reports.
Outcome<> MbCommand::MakeBucket(const std::string& moxPath, const std::string& region, bool quiet) {
  console->quiet = quiet;
  auto bucket = makeBucketPreProcess(moxPath, region);
  if (!bucket) return std::unexpected(bucket.error());
  auto location = moxClient->PutBucket(*bucket);
  if (!location) return std::unexpected(failureOf(location.error()));
  console->printIfNotQuiet("Make bucket: %s in region %s\n", *bucket, *location);
  return {};
}

Outcome<std::string> MbCommand::makeBucketPreProcess(const std::string& moxPath, const std::string& region) {
  // The refusals here show their suggestion alone.
  if (auto checked = checkMoxPath(moxPath); !checked) return std::unexpected(failureOf(checked.error().code));
  auto [bucket, key] = splitMoxBucketKey(moxPath);
  if (bucket.empty()) return std::unexpected(failureOf(moxcliBucketNameIsEmpty));
  if (!key.empty()) return std::unexpected(failureOf(moxcliBucketNameContainObjectName));

  // The other region is handled only when --region is given and differs from the settings. For
  // example, with "a" configured, `--region a` changes nothing, while `--region b` goes on to the
  // switch or the prompt.
  auto settings = config->settings();
  const std::string configured = settings->GetRegion().value;
  if (!region.empty() && region != configured) {
    auto autoSwitch = settings->GetUseAutoSwitchDomain();
    // The switch needs the setting to be both present and true; an unset AutoSwitchDomain counts
    // as off and leads to the prompt.
    if (autoSwitch.found && autoSwitch.value) {
      const std::string domain = settings->GetDomainByRegion(region).value;
      // The endpoint can be changed only on the concrete wrapper around a live client. Any other
      // client implementation, or a wrapper holding none, fails as an internal error before
      // anything is made.
      auto* wrapper = dynamic_cast<moxClientWrapper*>(moxClient.get());
      if (wrapper == nullptr || !wrapper->moxClient()) return std::unexpected(failureOf(moxcliInternalError));
      // When the switch fails the bucket is made through the current endpoint.
      (void)modifiyMoxClientEndpointByEndpoint(*config, *wrapper->moxClient(), domain);
      // The domain given to the switch is what the warning names. An empty domain makes the
      // warning speak of the configured Domain instead.
      if (!HasOwnEndpoint(*config, region)) WarnNoOwnEndpoint(*config, region, domain);
    } else if (!util::PromptConfirmWithHint(
                   "mb has no --yes; it asks only when --region names another region than the settings "
                   "and AutoSwitchDomain is no",
                   "Option 'auto switch domain' is turned off,default region %s will be used "
                   "instead of %s, do you want to continue?",
                   configured, region)) {
      // Declining the prompt cancels the run before any request is sent.
      return std::unexpected(failureOf(moxcliOperationCancel));
    } else if (!HasOwnEndpoint(*config, region)) {
      WarnNoOwnEndpoint(*config, region, "");
    }
  }
  // Only the bucket name goes on; the region reaches the service only through the endpoint the
  // client now points at.
  return bucket;
}

}  // namespace rz::commands
