/*
 * Completes remote paths and fixed flag values for the mox commands. For a word starting with
 * "mox:", the completer builds a ServiceListing whose two listing functions share one
 * QuickService, made on first use. MoxPathCandidates then keeps the bucket or key names that
 * extend the word. The QuickService loads the configuration folder the line names and a client
 * limited to a brief attempt. Any failure along the way yields no candidates.
 */
#include "commands/remote_completion.h"

#include <algorithm>
#include <memory>

#include "conf/config.h"
#include "sdk/core/retry.h"
#include "service/mox_client_process.h"
#include "service/mox_path.h"
#include "sync/plan.h"
#include "util/fs.h"

namespace rz::commands {

namespace {

// Long enough for a service that answers at all; the user is waiting.
constexpr int64_t kListingTimeoutMillis = 2000;
// Only the first page is asked for, so keys beyond the first 1000 under a prefix are not offered.
constexpr int64_t kPageSize = 1000;

// Copies any range of string-like values into a vector, the form Values takes.
std::vector<std::string> Strings(const auto& values) { return {values.begin(), values.end()}; }

// The folder the run would load: the later of --conf-path and --configure.
Result<std::string> ConfigFolderOf(const cli::CompletionRequest& request) {
  std::string folder;
  // The flags are walked in order, so the last of the two wins: "--conf-path a --configure b"
  // gives b.
  for (const auto& [flag, value] : request.flag_values) {
    if (flag == "conf-path" || flag == "configure") folder = value;
  }
  // As typed: "~" is still there for the program to expand.
  if (!folder.empty()) return util::Abs(folder);
  auto home = util::GetHomeDirOfUser();
  // A home directory that cannot be found fails the listing rather than the shell.
  if (!home) return home;
  return util::JoinPath(*home, ".go-zevcli");
}

// The folder the line names, loaded for this listing only (nothing is saved),
// and a client that tries once.
struct QuickService {
  conf::Folder config;
  std::shared_ptr<service::MoxFacade> client;
};

Result<std::shared_ptr<const QuickService>> Quick(const cli::CompletionRequest& request) {
  auto folder = ConfigFolderOf(request);
  if (!folder) return std::unexpected(folder.error());
  // Loading would make a missing folder; a key press must not.
  if (!util::DoesDirExist(*folder)) return std::unexpected(Error::Message("no configuration folder"));
  auto loaded = conf::LoadFolder(*folder);
  if (!loaded) return std::unexpected(loaded.error());
  auto client = service::buildMoxClient("", "", "", *loaded->credentials(), *loaded->settings());
  if (!client) return std::unexpected(client.error());
  auto& zev = (*client)->Zev();
  // Retries are turned off and connecting is limited to 2000 ms, so a key press waits only briefly
  // on a service that does not answer.
  zev.Config.Retry = sdk::core::NewBackOffRetryPolicy(0, 0, 0);
  zev.Config.ConnectionTimeoutInMillis = kListingTimeoutMillis;
  return std::make_shared<const QuickService>(QuickService{*std::move(loaded), *client});
}

}  // namespace

std::vector<std::string> MoxPathCandidates(const std::string& typed, const RemoteListing& listing) {
  std::string scheme;
  if (typed.starts_with("mox://")) {
    scheme = "mox://";
  } else if (typed.starts_with("mox:")) {
    scheme = "mox:/";
  } else {
    return {};
  }
  // A bare "mox:" is shorter than the "mox:/" scheme it is given, and substr past the end would
  // throw, so it gets an empty rest.
  const std::string rest = typed.size() > scheme.size() ? typed.substr(scheme.size()) : "";
  std::vector<std::string> out;
  const size_t slash = rest.find('/');
  // No slash yet means the bucket name is still being typed. For example, "mox:/bu" lists the
  // buckets and offers "mox:/bucket/" for each one starting with "bu".
  if (slash == std::string::npos) {
    auto buckets = listing.buckets ? listing.buckets() : std::unexpected(Error::Message("no listing"));
    if (!buckets) return {};
    for (const auto& name : *buckets) {
      if (name.starts_with(rest)) out.push_back(scheme + name + "/");
    }
  } else {
    const std::string bucket = rest.substr(0, slash);
    const std::string prefix = rest.substr(slash + 1);
    if (bucket.empty()) return {};
    auto names = listing.under ? listing.under(bucket, prefix) : std::unexpected(Error::Message("no listing"));
    if (!names) return {};
    for (const auto& name : *names) {
      if (name.starts_with(prefix)) out.push_back(scheme + bucket + "/" + name);
    }
  }
  // The results are sorted because the listing returns prefixes before keys.
  std::ranges::sort(out);
  return out;
}

RemoteListing ServiceListing(const cli::CompletionRequest& request) {
  // Built on first use, once: a word that is no MOX path asks nothing.
  auto quick = std::make_shared<std::optional<Result<std::shared_ptr<const QuickService>>>>();
  // The request is copied, so the listing stays usable after the caller's request is gone.
  auto get = [quick, request]() -> Result<std::shared_ptr<const QuickService>> {
    if (!*quick) *quick = Quick(request);
    return **quick;
  };
  RemoteListing listing;
  listing.buckets = [get]() -> Result<std::vector<std::string>> {
    auto c = get();
    if (!c) return std::unexpected(c.error());
    auto listed = (*c)->client->ListBuckets();
    if (!listed) return std::unexpected(listed.error());
    std::vector<std::string> names;
    // A response with no bucket list counts as no buckets.
    for (const auto& b : listed->Buckets.value_or(std::vector<sdk::mox::BucketSummaryType>{})) names.push_back(b.Name);
    return names;
  };
  listing.under = [get](const std::string& bucket, const std::string& prefix) -> Result<std::vector<std::string>> {
    auto c = get();
    if (!c) return std::unexpected(c.error());
    // A bucket of another region is listed at its own endpoint; when that
    // cannot be learnt, the configured one may still serve it.
    const QuickService& q = **c;
    auto autoSwitch = q.config.settings()->GetUseAutoSwitchDomain();
    // The switch is tried only when the setting is present and true. Its result is ignored, so the
    // listing goes ahead either way.
    if (autoSwitch.found && autoSwitch.value) {
      (void)service::modifiyMoxClientEndpointByBucketName(q.config, *q.client, bucket);
    }
    // The "/" delimiter folds deeper keys into common prefixes, so one level of the key tree is
    // offered at a time.
    sdk::mox::ListObjectsArgs args{.Delimiter = "/", .Marker = "", .MaxKeys = kPageSize, .Prefix = prefix};
    auto listed = q.client->ListObjects(bucket, &args);
    if (!listed) return std::unexpected(listed.error());
    std::vector<std::string> names;
    for (const auto& p : listed->CommonPrefixes.value_or(std::vector<sdk::mox::PrefixType>{})) names.push_back(p.Prefix);
    for (const auto& o : listed->Contents.value_or(std::vector<sdk::mox::ObjectSummaryType>{})) names.push_back(o.Key);
    return names;
  };
  return listing;
}

void AddMoxCompletion(cli::Command& mox) {
  auto remote = [](const cli::CompletionRequest& request) {
    // Any other word returns at once, before anything is loaded or asked.
    if (!request.typed.starts_with("mox:")) return std::vector<std::string>{};
    return MoxPathCandidates(request.typed, ServiceListing(request));
  };
  for (const auto& command : mox.commands()) {
    for (const auto& arg : command->args()) {
      // Arguments are matched by name across every subcommand added so far.
      if (arg->name() == "MOX_PATH" || arg->name() == "SRC" || arg->name() == "DST") arg->Complete(remote);
    }
    for (const auto& flag : command->flags()) {
      if (flag->name() == "storage-class") flag->Values(Strings(service::kStorageClasses));
      if (flag->name() == "sync-type") flag->Values(Strings(sync::kSyncTypes));
    }
  }
}

}  // namespace rz::commands
