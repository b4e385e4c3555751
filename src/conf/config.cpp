/*
 * Finds the configuration folder, builds a Folder with file-backed providers for credentials,
 * server settings and the bucket endpoint cache, and writes them back later. LoadFolder picks the
 * folder and creates it when missing. It then derives each file path from it and loads the three
 * files in turn; the first failure returns its error and no Folder. The credential and settings
 * file providers each sit first in a chain, ahead of a default provider. SaveFolder persists what
 * changed once the run is done.
 */
#include "conf/config.h"

#include <utility>

#include "util/fs.h"
#include "util/log.h"

namespace rz::conf {

namespace {

// An explicit folder is made absolute. An empty one becomes ".go-zevcli" under the home directory,
// and a failure to find home is returned as it is.
Result<std::string> ChooseFolder(const std::string& folder) {
  if (!folder.empty()) return util::Abs(folder);
  auto home = util::GetHomeDirOfUser();
  if (!home) return home;
  return util::JoinPath(*home, ".go-zevcli");
}

}  // namespace

// Falls back to a new default provider when nothing was loaded, so a default Folder still answers;
// each such call makes a fresh one.
std::shared_ptr<const ServerConfigProviderInterface> Folder::settings() const {
  if (ServerConfigProvider) return ServerConfigProvider;
  return std::make_shared<DefaultServerConfigProvider>();
}

std::shared_ptr<const CredentialProviderInterface> Folder::credentials() const {
  if (CredentialProvider) return CredentialProvider;
  return std::make_shared<DefaultCredentialProvider>();
}

Result<Folder> LoadFolder(const std::string& folder, bool checkSettings) {
  auto chosen = ChooseFolder(folder);
  if (!chosen) return std::unexpected(chosen.error());
  if (!util::DoesDirExist(*chosen)) {
    if (Error err = util::TryMkdir(*chosen)) return std::unexpected(err);
  }

  Folder next;
  next.configFolder = *chosen;
  next.credentialPath = util::JoinPath(next.configFolder, "credentials");
  next.configPath = util::JoinPath(next.configFolder, "config");
  next.bucktEndpointCachePath = util::JoinPath(next.configFolder, "bucket_endpoint_cache");
  // The breakpoint folder is only named here; nothing under it is created.
  next.MultiuploadFolder = util::JoinPath(util::JoinPath(next.configFolder, "multiupload_infos"), "ak");

  auto credentials = NewFileCredentialProvider(next.credentialPath);
  if (!credentials) return std::unexpected(credentials.error());
  next.credentialFileProvider = *credentials;
  next.defaCredentialProvider = std::make_shared<DefaultCredentialProvider>();
  // The order sets precedence: the file is asked first and the defaults second.
  next.CredentialProvider = std::make_shared<ChainCredentialProvider>(
      std::vector<std::shared_ptr<const CredentialProviderInterface>>{next.credentialFileProvider,
                                                                     next.defaCredentialProvider});

  auto settings = NewFileServerConfigProvider(next.configPath, checkSettings);
  if (!settings) return std::unexpected(settings.error());
  next.serverConfigFileProvider = *settings;
  next.defaServerConfigProvider = std::make_shared<DefaultServerConfigProvider>();
  next.ServerConfigProvider = std::make_shared<ChainServerConfigProvider>(
      std::vector<std::shared_ptr<const ServerConfigProviderInterface>>{next.serverConfigFileProvider,
                                                                       next.defaServerConfigProvider});

  auto cache = NewBucketToEndpointCacheProvider(next.bucktEndpointCachePath);
  if (!cache) return std::unexpected(cache.error());
  next.endpointCache = *std::move(cache);
  RZ_DEBUGF("configuration folder %s loaded", next.configFolder);
  return next;
}

Folder LoadFolderOrFail(const std::string& folder, bool checkSettings) {
  auto loaded = LoadFolder(folder, checkSettings);
  if (!loaded) {
    // The text is split at its first line break: "a\nb\nc" gives the message "a" and the detail
    // "b\nc". Text without a line break becomes the whole message.
    const std::string text = loaded.error().text();
    const auto newline = text.find('\n');
    if (newline == std::string::npos) throw FatalFailure(text);
    throw FatalFailure(text.substr(0, newline), text.substr(newline + 1));
  }
  return *std::move(loaded);
}

// Each provider is saved only when present, so a default Folder writes nothing. Errors are
// dropped, and each save runs whatever the others returned.
void SaveFolder(const Folder& folder) {
  if (folder.serverConfigFileProvider) (void)folder.serverConfigFileProvider->save();
  if (folder.endpointCache) (void)folder.endpointCache->save();
  if (folder.credentialFileProvider) (void)folder.credentialFileProvider->save();
}

}  // namespace rz::conf
