// The probe's own access to the service: five operations that build their
// requests here and send them through the probe's service client (signed, no
// retries), or, for a URL, as a plain unsigned GET outside it. Each gives back
// the error and, whenever the service answered a refusal or a success, the
// summary of that answer.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "probe/types.h"
#include "sdk/core/client.h"
#include "sdk/http/response.h"
#include "sdk/http/stream.h"
#include "util/error.h"

namespace rz::probe {

struct sdkAnswer {
  std::optional<serviceResp> response;
  Error err;
};

class probeSdk {
 public:
  virtual ~probeSdk() = default;
  virtual sdkAnswer getObject(const std::string& bucket, const std::string& object, const std::string& localFile) = 0;
  virtual sdkAnswer getObjectFromUrl(const std::string& url, const std::string& localFile) = 0;
  // objectName receives the key of the bucket's first object.
  virtual sdkAnswer getOneObjectFromBucket(const std::string& bucket, std::string& objectName) = 0;
  virtual sdkAnswer putObjectFromFile(const std::string& bucket, const std::string& object,
                                      const std::string& filePath) = 0;
  virtual sdkAnswer putObjectFromString(const std::string& bucket, const std::string& object,
                                        const std::string& content) = 0;
};

class ProbeSdkImp final : public probeSdk {
 public:
  // REQUIRES: client outlives this object.
  explicit ProbeSdkImp(sdk::core::Client& client) : client_(client) {}

  sdkAnswer getObject(const std::string& bucket, const std::string& object, const std::string& localFile) override;
  sdkAnswer getObjectFromUrl(const std::string& url, const std::string& localFile) override;
  sdkAnswer getOneObjectFromBucket(const std::string& bucket, std::string& objectName) override;
  sdkAnswer putObjectFromFile(const std::string& bucket, const std::string& object,
                              const std::string& filePath) override;
  sdkAnswer putObjectFromString(const std::string& bucket, const std::string& object,
                                const std::string& content) override;

  // How the plain GET of a URL is exchanged; tests replace it.
  std::function<Result<sdk::http::Response>(const sdk::http::Request&)> PlainExchange;

 private:
  sdk::core::Client& client_;
};

// Creates or truncates path (mode 0644), reads contentLength as a decimal
// 64-bit count and copies exactly that many bytes of body into the file; fewer
// fails with "written content size does not match the response content". A
// missing or malformed length fails after the file was created. The file is
// closed on every way out; the body is left to the caller.
Error writeBodyToFile(const std::string& path, sdk::ReadCloser& body, const std::string& contentLength);

}  // namespace rz::probe
