/*
 * Implements the probe's upload and download checks, which the handler drives in order:
 * requestInit copies a request of the matching kind, requestCheck validates it, getEndpoint
 * chooses the host, and checkImpl runs and times one transfer through the probeSdk. Each step
 * reports a probe error code, and CheckSuccess lets the run go on.
 */
#include "probe/checks.h"


#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/files.h"
#include "probe/url.h"
#include "util/fs.h"
#include "util/random.h"
#include "util/timeutil.h"
#include "util/urlutil.h"

namespace rz::probe {

using namespace rz::service;

namespace {

using Clock = std::chrono::steady_clock;

// Both time fields come from the same duration and are truncated, so 1.5 ms is reported as 1
// millisecond and 1500 microseconds.
objectDetail Timed(std::string name, int64_t size, Clock::duration spent) {
  objectDetail d;
  d.objectName = std::move(name);
  d.objectSize = size;
  d.useTimeMillisecond = std::chrono::duration_cast<std::chrono::milliseconds>(spent).count();
  d.useTimeMicrosecond = std::chrono::duration_cast<std::chrono::microseconds>(spent).count();
  return d;
}

// The code of a failed transfer: the service's own, else the client's.
checkOutcome FailedTransfer(const sdkAnswer& answer) {
  // Only a service error has its own code; any other failure gets the client code, and the
  // response is kept either way.
  MoxProbeErrorCode code = answer.err.IsService() ? answer.err.code() : std::string(CleintZevError);
  return {code, answer.err, answer.response, std::nullopt};
}

endpointChoice FromBucket(const conf::Folder& config, const service::BucketLocationFunc& lookup,
                          const std::string& bucket) {
  auto found = service::GetEndpointOfBucket(config, lookup, bucket);
  // On failure the endpoint is empty and the lookup's error is kept for the report.
  if (!found) return {"", std::string(ClientGetEndpointOfBucketFailed), found.error()};
  return {*found, std::string(CheckSuccess), {}};
}

const std::string& Separator() { return util::OsPathSeparator(); }

}  // namespace

std::string generateRandomFileName() {
  // The random suffix usually tells apart two probes started in the same second.
  return "probe" + util::TranTimestamptoLocalTime(static_cast<int64_t>(std::time(nullptr)), "%Y%m%d%H%M%S") +
         std::to_string(util::RandomIntn(1000)) + ".temp";
}

std::string localNameOf(const std::string& remotePath) {
  std::string name = lastElement(remotePath);
  // These are no file names; replacing them keeps a download from writing onto its target folder
  // or that folder's parent.
  if (name.empty() || name == "." || name == ".." || name == "/") return generateRandomFileName();
  return name;
}

// ---------------------------------------------------------------- upload

MoxProbeErrorCode UploadCheck::requestInit(const ProbeRequest& request) {
  const auto* r = dynamic_cast<const UploadCheckRes*>(&request);
  if (r == nullptr) return std::string(ProbeInitRequestFailed);
  ak = r->Ak;
  sk = r->Sk;
  bucketName = r->BucketName;
  objectName = r->ObjectName;
  localPath = r->LocalPath;
  endpoint = r->Endpoint;
  return std::string(CheckSuccess);
}

MoxProbeErrorCode UploadCheck::requestCheck() {
  if (bucketName.empty()) return std::string(ClientArgsNoBucket);
  return std::string(CheckSuccess);
}

endpointChoice UploadCheck::getEndpoint(const conf::Folder& config, const service::BucketLocationFunc& lookup) {
  if (!endpoint.empty()) return {endpoint, std::string(CheckSuccess), {}};
  auto choice = FromBucket(config, lookup, bucketName);
  // Storing the endpoint makes any later call return it at once without a second lookup.
  if (choice.code == CheckSuccess) endpoint = choice.endpoint;
  return choice;
}

checkOutcome UploadCheck::checkImpl(probeSdk& sdk) {
  int64_t size = 0;
  std::string content;
  if (!localPath.empty()) {
    if (!util::DoesFileExist(localPath)) return {std::string(ClientLocalFileNotExist), {}, std::nullopt, std::nullopt};
    auto st = platform::StatusOf(localPath, platform::Follow::Links);
    if (!st) {
      return {std::string(ClientOpenLocalFileFailed), Error::FromErrno("stat", localPath, st.error()), std::nullopt,
              std::nullopt};
    }
    size = st->size;
  } else {
    // Without a local file, a random string of the default temporary size is uploaded from memory.
    content = util::GetRandomString(static_cast<int>(DEFAULT_TMEP_FILE_SIZE));
    size = static_cast<int64_t>(content.size());
  }

  std::string name = objectName;
  // An empty name or one ending in "/" acts as a prefix: "logs/" with local path "/tmp/a.txt"
  // becomes "logs/a.txt".
  if (name.empty() || name.ends_with("/")) {
    name += localPath.empty() ? generateRandomFileName() : lastElement(localPath);
  }

  const auto start = Clock::now();
  sdkAnswer answer = localPath.empty() ? sdk.putObjectFromString(bucketName, name, content)
                                       : sdk.putObjectFromFile(bucketName, name, localPath);
  const auto spent = Clock::now() - start;
  if (answer.err) return FailedTransfer(answer);
  return {std::string(CheckSuccess), {}, answer.response, Timed(name, size, spent)};
}

// ---------------------------------------------------------------- download

MoxProbeErrorCode DownloadCheck::requestInit(const ProbeRequest& request) {
  const auto* r = dynamic_cast<const DownloadCheckRes*>(&request);
  if (r == nullptr) return std::string(ProbeInitRequestFailed);
  ak = r->Ak;
  sk = r->Sk;
  fileUrl = r->FileUrl;
  bucketName = r->BucketName;
  objectName = r->ObjectName;
  localPath = r->LocalPath;
  endpoint = r->Endpoint;
  return std::string(CheckSuccess);
}

MoxProbeErrorCode DownloadCheck::requestCheck() {
  // A URL carries its own bucket, object and host, so pairing it with any of them is refused with
  // a code of its own; the URL is parsed only after these checks.
  const bool url = !fileUrl.empty();
  if (url && !bucketName.empty()) return std::string(ClientArgsBothUrlBucketExist);
  if (url && !objectName.empty()) return std::string(ClientArgsBothUrlObjectExist);
  if (url && !endpoint.empty()) return std::string(ClientArgsBothUrlEndpointExist);
  if (!url && bucketName.empty()) return std::string(ClientArgsNoBucketOrUrl);
  if (url && !util::ParseUrl(fileUrl)) return std::string(ClientProbeUrlIsInvalid);
  return std::string(CheckSuccess);
}

endpointChoice DownloadCheck::getEndpoint(const conf::Folder& config, const service::BucketLocationFunc& lookup) {
  // Unlike the upload check, a looked-up endpoint is not stored back.
  if (!endpoint.empty()) return {endpoint, std::string(CheckSuccess), {}};
  if (!fileUrl.empty()) {
    auto host = util::GetHostFromUrl(fileUrl);
    if (!host) return {"", std::string(ClientProbeUrlIsInvalid), host.error()};
    return {*host, std::string(CheckSuccess), {}};
  }
  if (!bucketName.empty()) return FromBucket(config, lookup, bucketName);
  return {"", std::string(ClientArgsNoBucketOrUrl), Error::Message("bucketName is empty")};
}

sdkAnswer DownloadCheck::download(probeSdk& sdk, std::string& localFile) {
  if (!fileUrl.empty()) {
    if (!localPath.empty()) {
      localFile = localPath;
    } else if (auto parsed = util::ParseUrl(fileUrl)) {
      localFile = localNameOf(parsed->path);
    } else {
      localFile = generateRandomFileName();
    }
    return sdk.getObjectFromUrl(fileUrl, localFile);
  }

  std::string object = objectName;
  if (object.empty()) {
    // With no object named, getOneObjectFromBucket runs first, and its error ends the download
    // before any local path is chosen.
    sdkAnswer first = sdk.getOneObjectFromBucket(bucketName, object);
    if (first.err) return first;
  }
  const std::string element = localNameOf(object);
  // No local path means the object's name in the working folder; an existing folder, or a path
  // ending in the separator (created here), is written into; any other path is the file itself.
  if (localPath.empty()) {
    localFile = element;
  } else if (util::DoesDirExist(localPath)) {
    localFile = util::JoinPath(localPath, element);
  } else if (localPath.ends_with(Separator())) {
    if (Error err = util::TryMkdir(localPath)) return {std::nullopt, err};
    localFile = util::JoinPath(localPath, element);
  } else {
    const auto slash = localPath.rfind(Separator());
    // slash > 0 skips a path whose only separator is its first character, such as "/a.bin", whose
    // parent is the root.
    if (slash != std::string::npos && slash > 0) {
      if (Error err = util::TryMkdir(localPath.substr(0, slash))) return {std::nullopt, err};
    }
    localFile = localPath;
  }
  return sdk.getObject(bucketName, object, localFile);
}

checkOutcome DownloadCheck::checkImpl(probeSdk& sdk) {
  std::string localFile;
  const auto start = Clock::now();
  // The timing covers the whole download, including the object lookup and folder creation.
  sdkAnswer answer = download(sdk, localFile);
  const auto spent = Clock::now() - start;
  if (answer.err) return FailedTransfer(answer);
  // -1 marks a size that could not be read after the transfer.
  int64_t size = -1;
  if (auto st = platform::StatusOf(localFile, platform::Follow::Links)) size = st->size;
  return {std::string(CheckSuccess), {}, answer.response, Timed(localFile, size, spent)};
}

}  // namespace rz::probe
