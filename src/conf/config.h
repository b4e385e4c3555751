// The configuration folder of a run: where it is, the providers loaded from its
// files, and writing back what the run changed. This is process-wide state, set
// up on the main thread before any worker starts and only read afterwards.
// Before InitConfig has run every path is empty and every provider absent.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "conf/credential.h"
#include "conf/server.h"
#include "util/error.h"

namespace rz::conf {

// Loads the folder (empty: ".go-zevcli" in the home folder), creating it when
// missing. The same folder text as the loaded one changes nothing. On an error
// the previous state stays in place.
Error InitConfig(const std::string& folder);

// InitConfig, with an error turned into rz::FatalFailure carrying its text.
void ReloadConfAction(const std::string& folder);

// Saves the settings, the bucket endpoint cache and the credentials, each only
// when loaded and changed; errors are ignored.
void DestructConfFolder();

// The interactive dialogue over standard input and output (see interactive.h).
void ConfigInteractive(const std::string& folder);

std::string configFolder();
std::string credentialPath();
std::string configPath();
std::string bucktEndpointCachePath();
// Where breakpoint records live; made by their owner when first needed.
std::string MultiuploadFolder();

std::shared_ptr<FileCredentialProvider> credentialFileProvider();
std::shared_ptr<DefaultCredentialProvider> defaCredentialProvider();
std::shared_ptr<ChainCredentialProvider> CredentialProvider();
std::shared_ptr<FileServerConfigProvider> serverConfigFileProvider();
std::shared_ptr<DefaultServerConfigProvider> defaServerConfigProvider();
std::shared_ptr<ChainServerConfigProvider> ServerConfigProvider();

// The bucket endpoint cache keeps its own provider in this folder and plugs in
// here: InitConfig calls load with the cache file path after the other two
// files (its error fails InitConfig like theirs), DestructConfFolder calls save
// between the settings and the credentials. The slot holds the folder's own
// cache (bucket_endpoint_cache.h) unless a test installs another; an empty
// slot puts the folder's own back.
struct BucketEndpointCacheSlot {
  std::function<Error(const std::string& cache_path)> load;
  std::function<void()> save;
};
void SetBucketEndpointCacheSlot(BucketEndpointCacheSlot slot);

}  // namespace rz::conf
