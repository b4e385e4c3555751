// The configuration folder of a run: where it is, the providers loaded from its
// files, and writing back what the run changed. A Folder is a value: main loads
// one into the run's context and hands it down; nothing here is process-wide.
// A default Folder has empty paths and no providers; its settings() and
// credentials() then answer with the built-in defaults.
#pragma once

#include <memory>
#include <string>

#include "conf/bucket_endpoint_cache.h"
#include "conf/credential.h"
#include "conf/server.h"
#include "util/error.h"

namespace rz::conf {

struct Folder {
  std::string configFolder;
  std::string credentialPath;
  std::string configPath;
  std::string bucktEndpointCachePath;
  // Where breakpoint records live; made by their owner when first needed.
  std::string MultiuploadFolder;

  std::shared_ptr<FileCredentialProvider> credentialFileProvider;
  std::shared_ptr<DefaultCredentialProvider> defaCredentialProvider;
  std::shared_ptr<ChainCredentialProvider> CredentialProvider;
  std::shared_ptr<FileServerConfigProvider> serverConfigFileProvider;
  std::shared_ptr<DefaultServerConfigProvider> defaServerConfigProvider;
  std::shared_ptr<ChainServerConfigProvider> ServerConfigProvider;
  // Absent: no cache, every bucket is asked of the service.
  std::shared_ptr<BucketToEndpointCacheProvider> endpointCache;

  // The file settings over the defaults; the defaults alone before a load.
  std::shared_ptr<const ServerConfigProviderInterface> settings() const;
  std::shared_ptr<const CredentialProviderInterface> credentials() const;
};

// Loads the folder (empty: ".go-zevcli" in the home folder), creating it when
// missing: its settings, credentials and bucket endpoint cache. A file that is
// there but unreadable fails the load, and so does an invalid number in the
// settings unless checkSettings is false (the dialogue that repairs them).
Result<Folder> LoadFolder(const std::string& folder, bool checkSettings = true);

// LoadFolder, with an error turned into rz::FatalFailure carrying its text
// (its first line; the lines after it as the failure's detail).
Folder LoadFolderOrFail(const std::string& folder, bool checkSettings = true);

// Saves the settings, the bucket endpoint cache and the credentials, each only
// when loaded and changed; errors are ignored.
void SaveFolder(const Folder& folder);

// The interactive dialogue over standard input and output (see interactive.h).
void ConfigInteractive(const std::string& folder);

}  // namespace rz::conf
