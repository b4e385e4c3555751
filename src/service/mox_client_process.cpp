/*
 * Builds service clients and points them at the endpoint that serves a bucket. buildMoxClient
 * fills in keys and the domain from the providers when they are not given, and reads part size,
 * thread count and the https flag. newMoxClient then sets the scheme, retry policy and user agent.
 * When auto switching is on, moxClientInit and initMoxClientForBucket wrap the facade in
 * moxClientWrapper. The modifiy functions find an endpoint from the cache, the service or both,
 * then call modifiyMoxClientEndpointByEndpoint.
 */
#include "service/mox_client_process.h"

#include "conf/config.h"
#include "service/bucket_endpoint.h"
#include "service/mox_client_wrapper.h"
#include "sdk/core/retry.h"
#include "util/log.h"

namespace rz::service {

namespace {

BucketLocationFunc LocationOf(MoxFacade& client) {
  // The lambda holds client by reference, so the returned function must not outlive the client;
  // here it is used only within the lookup call.
  return [&client](const std::string& bucket) { return client.GetBucketLocation(bucket); };
}

bool AutoSwitchDomain(const conf::Folder& config) {
  auto answer = config.settings()->GetUseAutoSwitchDomain();
  // A missing setting means auto switching is off.
  return answer.found && answer.value;
}

}  // namespace

Result<std::string> setEndpointProtocol(const std::string& endpoint, bool useHttps) {
  std::string_view rest = endpoint;
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  }
  if (rest.empty()) return std::unexpected(Error::Message("Endpoint is empty!"));
  return (useHttps ? "https://" : "http://") + std::string(rest);
}

Result<std::shared_ptr<MoxFacade>> newMoxClient(const std::string& accessKey, const std::string& secretKey,
                                                const std::string& endpoint, bool useHttps, int64_t partSize,
                                                int64_t parallel) {
  auto withScheme = setEndpointProtocol(endpoint, useHttps);
  // The more specific empty-endpoint message is replaced by a generic one.
  if (!withScheme) return std::unexpected(Error::Message("Endpoint is invalid!"));
  auto client = sdk::mox::NewClient(accessKey, secretKey, *withScheme);
  if (!client) return std::unexpected(client.error());
  auto& zev = (*client)->Zev();
  // The retry policy and user agent are set on the shared configuration before the client is
  // handed out, so every request uses them.
  zev.Config.Retry = sdk::core::NewBackOffRetryPolicy(3, 20000, 300);
  zev.Config.UserAgent = sdk::core::COMMAND_USER_AGENT();
  (*client)->MaxParallel = parallel;
  (*client)->MultipartSize = partSize;
  return *client;
}

Result<std::shared_ptr<MoxFacade>> buildMoxClient(const std::string& accessKey, const std::string& secretKey,
                                                  const std::string& endpoint,
                                                  const conf::CredentialProviderInterface& credentials,
                                                  const conf::ServerConfigProviderInterface& server) {
  std::string ak = accessKey;
  std::string sk = secretKey;
  // If either key is empty, both keys come from the credential provider and the given one is
  // discarded.
  if (ak.empty() || sk.empty()) {
    auto a = credentials.GetAccessKey();
    if (!a.found) return std::unexpected(Error::Message("There is no access key found!"));
    auto s = credentials.GetSecretKey();
    if (!s.found) return std::unexpected(Error::Message("There is no access secret key found!"));
    ak = a.value;
    sk = s.value;
  }
  std::string domain = endpoint;
  if (domain.empty()) {
    auto d = server.GetDomain();
    if (!d.found) return std::unexpected(Error::Message("There is no endpoint found!"));
    domain = d.value;
  }
  auto partSize = server.GetMultiUploadPartSize();
  if (!partSize.found) return std::unexpected(Error::Message("There is no info about multi upload part size found!"));
  auto threads = server.GetMultiUploadThreadNum();
  if (!threads.found) return std::unexpected(Error::Message("There is no info about multi upload thread Num found!"));
  auto https = server.GetUseHttpsProtocol();
  if (!https.found) return std::unexpected(Error::Message("There is no https protocol info found!"));
  // The part-size setting counts units of 1048576 bytes, so 8 becomes 8388608 bytes.
  return newMoxClient(ak, sk, domain, https.value, partSize.value * 1048576, threads.value);
}

Result<std::shared_ptr<moxClientInterface>> moxClientInit(const FolderRef& config, const std::string& accessKey,
                                                          const std::string& secretKey, const std::string& endpoint) {
  auto facade = buildMoxClient(accessKey, secretKey, endpoint, *config->credentials(), *config->settings());
  if (!facade) return std::unexpected(facade.error());
  // The wrapper keeps the configuration and the facade, so it can re-point the client for each
  // bucket.
  if (AutoSwitchDomain(*config)) return std::make_shared<moxClientWrapper>(config, *facade);
  return std::shared_ptr<moxClientInterface>(*facade);
}

Result<std::shared_ptr<moxClientInterface>> initMoxClientForBucket(const FolderRef& config,
                                                                   const std::string& accessKey,
                                                                   const std::string& secretKey,
                                                                   const std::string& bucket) {
  // Passing an empty endpoint makes the domain come from the settings.
  auto facade = buildMoxClient(accessKey, secretKey, "", *config->credentials(), *config->settings());
  if (!facade) return std::unexpected(facade.error());
  // With auto switching off, the bucket is ignored and the client stays on the configured domain.
  if (!AutoSwitchDomain(*config)) return std::shared_ptr<moxClientInterface>(*facade);
  // The client is switched before it is wrapped; a failed endpoint lookup fails the whole init.
  if (auto err = modifiyMoxClientEndpointByBucketName(*config, **facade, bucket)) return std::unexpected(err);
  return std::make_shared<moxClientWrapper>(config, *facade);
}

Error modifiyMoxClientEndpointByEndpoint(const conf::Folder& config, MoxFacade& client, const std::string& endpoint) {
  auto https = config.settings()->GetUseHttpsProtocol();
  // The https flag is read again on each call, so the scheme always follows the current settings.
  if (!https.found) return Error::Message("There is no https protocol info found!");
  auto target = setEndpointProtocol(endpoint, https.value);
  if (!target) return Error::Message("Endpoint is invalid!");
  // The comparison uses the scheme-prefixed form, so a client already on that endpoint is neither
  // logged nor reset.
  if (client.Endpoint() == *target) return {};
  RZ_DEBUGF("switch client endpoint to %s", *target);
  client.SetEndpoint(*target);
  return {};
}

Error modifiyMoxClientEndpointByBucketName(const conf::Folder& config, MoxFacade& client, const std::string& bucket) {
  auto endpoint = GetEndpointOfBucket(config, LocationOf(client), bucket);
  if (!endpoint) return endpoint.error();
  return modifiyMoxClientEndpointByEndpoint(config, client, *endpoint);
}

Error modifiyMoxClientEndpointByBucketNameMox(const conf::Folder& config, MoxFacade& client,
                                              const std::string& bucket) {
  auto endpoint = GetEndpointOfBucketFromeMox(config, LocationOf(client), bucket);
  if (!endpoint) return endpoint.error();
  return modifiyMoxClientEndpointByEndpoint(config, client, *endpoint);
}

bool modifiyMoxClientEndpointByBucketNameCache(const conf::Folder& config, MoxFacade& client,
                                               const std::string& bucket) {
  auto endpoint = GetEndpointOfBucketFromCache(config, bucket);
  if (!endpoint) return false;
  // An empty Error converts to false, so this returns true only when the switch succeeded or the
  // client was already on that endpoint.
  return !modifiyMoxClientEndpointByEndpoint(config, client, *endpoint);
}

}  // namespace rz::service
