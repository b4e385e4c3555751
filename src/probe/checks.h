// The two checks of the probe: put a test object into a bucket, or fetch one
// (by bucket and name, or by URL). Each validates its request, chooses the
// endpoint to test, and runs its transfer through a probeSdk, timing it.
#pragma once

#include <string>

#include "service/bucket_endpoint.h"
#include "probe/probe_sdk.h"
#include "probe/request.h"
#include "probe/types.h"
#include "util/error.h"

namespace rz::probe {

struct endpointChoice {
  std::string endpoint;
  MoxProbeErrorCode code;  // CheckSuccess when endpoint holds the choice
  Error err;
};

class Checker {
 public:
  virtual ~Checker() = default;
  virtual checkOutcome checkImpl(probeSdk& sdk) = 0;
  // The check's name in messages ("上传", "下载").
  virtual std::string getCheckType() const = 0;
  // lookup answers a bucket's region from the service.
  virtual endpointChoice getEndpoint(const conf::Folder& config, const service::BucketLocationFunc& lookup) = 0;
  virtual MoxProbeErrorCode requestCheck() = 0;
  // Takes over the fields of a request of the check's own kind.
  virtual MoxProbeErrorCode requestInit(const ProbeRequest& request) = 0;
};

class UploadCheck final : public Checker {
 public:
  checkOutcome checkImpl(probeSdk& sdk) override;
  std::string getCheckType() const override { return std::string(UPLOAD_CHECK_PROPMT); }
  endpointChoice getEndpoint(const conf::Folder& config, const service::BucketLocationFunc& lookup) override;
  MoxProbeErrorCode requestCheck() override;
  MoxProbeErrorCode requestInit(const ProbeRequest& request) override;

 private:
  std::string ak, sk, endpoint, bucketName, objectName, localPath;
};

class DownloadCheck final : public Checker {
 public:
  checkOutcome checkImpl(probeSdk& sdk) override;
  std::string getCheckType() const override { return std::string(DOWNLOAD_CHECK_PROPMT); }
  endpointChoice getEndpoint(const conf::Folder& config, const service::BucketLocationFunc& lookup) override;
  MoxProbeErrorCode requestCheck() override;
  MoxProbeErrorCode requestInit(const ProbeRequest& request) override;

 private:
  // The transfer; localFile receives the file written (or meant to be).
  sdkAnswer download(probeSdk& sdk, std::string& localFile);

  std::string ak, sk, fileUrl, endpoint, bucketName, objectName, localPath;
};

// "probe" + local time as YYYYMMDDhhmmss + a number from 0 to 999 + ".temp".
std::string generateRandomFileName();

// The last element of an object key or URL path as a local file name; a name
// that is no file name ("", ".", "..", "/") becomes generateRandomFileName(),
// so a remote name can never lead outside the folder it is written to.
std::string localNameOf(const std::string& remotePath);

}  // namespace rz::probe
