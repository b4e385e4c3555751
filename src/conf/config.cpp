#include "conf/config.h"

#include <utility>

#include "conf/bucket_endpoint_cache.h"
#include "util/fs.h"
#include "util/log.h"

namespace rz::conf {

namespace {

struct FolderState {
  std::string configFolder;
  std::string credentialPath;
  std::string configPath;
  std::string bucktEndpointCachePath;
  std::string MultiuploadFolder;
  std::shared_ptr<FileCredentialProvider> credentialFileProvider;
  std::shared_ptr<DefaultCredentialProvider> defaCredentialProvider;
  std::shared_ptr<ChainCredentialProvider> CredentialProvider;
  std::shared_ptr<FileServerConfigProvider> serverConfigFileProvider;
  std::shared_ptr<DefaultServerConfigProvider> defaServerConfigProvider;
  std::shared_ptr<ChainServerConfigProvider> ServerConfigProvider;
};

FolderState& State() {
  static FolderState state;
  return state;
}

BucketEndpointCacheSlot& CacheSlot() {
  static BucketEndpointCacheSlot slot = BucketEndpointCacheFolderSlot();
  return slot;
}

Result<std::string> ChooseFolder(const std::string& folder) {
  if (!folder.empty()) return util::Abs(folder);
  auto home = util::GetHomeDirOfUser();
  if (!home) return home;
  return util::JoinPath(*home, ".go-zevcli");
}

}  // namespace

Error InitConfig(const std::string& folder) {
  auto chosen = ChooseFolder(folder);
  if (!chosen) return chosen.error();
  if (*chosen == State().configFolder) return {};
  if (!util::DoesDirExist(*chosen)) {
    if (Error err = util::TryMkdir(*chosen)) return err;
  }

  // Built aside and switched in whole, so a failed load leaves no mix of two
  // folders behind.
  FolderState next;
  next.configFolder = *chosen;
  next.credentialPath = util::JoinPath(next.configFolder, "credentials");
  next.configPath = util::JoinPath(next.configFolder, "config");
  next.bucktEndpointCachePath = util::JoinPath(next.configFolder, "bucket_endpoint_cache");
  next.MultiuploadFolder = util::JoinPath(util::JoinPath(next.configFolder, "multiupload_infos"), "ak");

  auto credentials = NewFileCredentialProvider(next.credentialPath);
  if (!credentials) return credentials.error();
  next.credentialFileProvider = *credentials;
  next.defaCredentialProvider = std::make_shared<DefaultCredentialProvider>();
  next.CredentialProvider = std::make_shared<ChainCredentialProvider>(
      std::vector<std::shared_ptr<const CredentialProviderInterface>>{next.credentialFileProvider,
                                                                     next.defaCredentialProvider});

  auto settings = NewFileServerConfigProvider(next.configPath);
  if (!settings) return settings.error();
  next.serverConfigFileProvider = *settings;
  next.defaServerConfigProvider = std::make_shared<DefaultServerConfigProvider>();
  next.ServerConfigProvider = std::make_shared<ChainServerConfigProvider>(
      std::vector<std::shared_ptr<const ServerConfigProviderInterface>>{next.serverConfigFileProvider,
                                                                       next.defaServerConfigProvider});

  if (CacheSlot().load) {
    if (Error err = CacheSlot().load(next.bucktEndpointCachePath)) return err;
  }
  State() = std::move(next);
  RZ_DEBUGF("configuration folder %s loaded", State().configFolder);
  return {};
}

void ReloadConfAction(const std::string& folder) {
  if (Error err = InitConfig(folder)) throw FatalFailure(err.text());
}

void DestructConfFolder() {
  const FolderState& state = State();
  if (state.serverConfigFileProvider) (void)state.serverConfigFileProvider->save();
  if (CacheSlot().save && !state.configFolder.empty()) CacheSlot().save();
  if (state.credentialFileProvider) (void)state.credentialFileProvider->save();
}

void SetBucketEndpointCacheSlot(BucketEndpointCacheSlot slot) {
  if (!slot.load && !slot.save) slot = BucketEndpointCacheFolderSlot();
  CacheSlot() = std::move(slot);
}

std::string configFolder() { return State().configFolder; }
std::string credentialPath() { return State().credentialPath; }
std::string configPath() { return State().configPath; }
std::string bucktEndpointCachePath() { return State().bucktEndpointCachePath; }
std::string MultiuploadFolder() { return State().MultiuploadFolder; }

std::shared_ptr<FileCredentialProvider> credentialFileProvider() { return State().credentialFileProvider; }
std::shared_ptr<DefaultCredentialProvider> defaCredentialProvider() { return State().defaCredentialProvider; }
std::shared_ptr<ChainCredentialProvider> CredentialProvider() { return State().CredentialProvider; }
std::shared_ptr<FileServerConfigProvider> serverConfigFileProvider() { return State().serverConfigFileProvider; }
std::shared_ptr<DefaultServerConfigProvider> defaServerConfigProvider() { return State().defaServerConfigProvider; }
std::shared_ptr<ChainServerConfigProvider> ServerConfigProvider() { return State().ServerConfigProvider; }

}  // namespace rz::conf
