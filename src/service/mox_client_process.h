// Building the service client of a command from the configuration, and pointing
// a client at the endpoint that serves a bucket. Construction never prints;
// failures come back as plain errors. Settings, credentials and the bucket
// endpoint cache come from the run's configuration folder, handed in; a client
// guards its own endpoint, so workers sharing one may switch at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "conf/config.h"
#include "sdk/mox/client.h"
#include "util/error.h"

namespace rz::service {

using sdk::mox::moxClientInterface;
using MoxFacade = sdk::mox::Client;

// The endpoint with "https://" or "http://" in front (any scheme given is
// replaced); fails with "Endpoint is empty!" when nothing else is left.
Result<std::string> setEndpointProtocol(const std::string& endpoint, bool useHttps);

// A facade with the command layer's retry policy and user agent.
Result<std::shared_ptr<MoxFacade>> newMoxClient(const std::string& accessKey, const std::string& secretKey,
                                                const std::string& endpoint, bool useHttps, int64_t partSize,
                                                int64_t parallel);

// Keys and endpoint as given when not empty, the rest from the providers.
Result<std::shared_ptr<MoxFacade>> buildMoxClient(const std::string& accessKey, const std::string& secretKey,
                                                  const std::string& endpoint,
                                                  const conf::CredentialProviderInterface& credentials,
                                                  const conf::ServerConfigProviderInterface& server);

// The run's configuration folder, shared by every client built from it.
using FolderRef = std::shared_ptr<const conf::Folder>;

// The facade, wrapped so it follows each bucket's endpoint when the
// auto-switch-domain setting is on.
Result<std::shared_ptr<moxClientInterface>> moxClientInit(const FolderRef& config, const std::string& accessKey,
                                                          const std::string& secretKey, const std::string& endpoint);

// A separate client already pointed at bucket's endpoint (auto switch on).
Result<std::shared_ptr<moxClientInterface>> initMoxClientForBucket(const FolderRef& config,
                                                                   const std::string& accessKey,
                                                                   const std::string& secretKey,
                                                                   const std::string& bucket);

Error modifiyMoxClientEndpointByEndpoint(const conf::Folder& config, MoxFacade& client, const std::string& endpoint);
// Cache first, then the service.
Error modifiyMoxClientEndpointByBucketName(const conf::Folder& config, MoxFacade& client, const std::string& bucket);
// Always the service; refreshes the cache.
Error modifiyMoxClientEndpointByBucketNameMox(const conf::Folder& config, MoxFacade& client,
                                              const std::string& bucket);
// True only when the cache knows the bucket and the switch succeeded.
bool modifiyMoxClientEndpointByBucketNameCache(const conf::Folder& config, MoxFacade& client,
                                               const std::string& bucket);

}  // namespace rz::service
