// The request records the moxprobe commands fill from the command line, one
// per check, behind the common view the probe's handler needs.
#pragma once

#include <string>

namespace rz::probe {

class ProbeRequest {
 public:
  virtual ~ProbeRequest() = default;
  virtual std::string GetAk() const = 0;
  virtual std::string GetEndPoint() const = 0;
  virtual std::string GetSk() const = 0;
};

struct UploadCheckRes final : ProbeRequest {
  std::string Ak;
  std::string Sk;
  std::string BucketName;
  std::string ObjectName;
  std::string LocalPath;
  std::string Endpoint;

  std::string GetAk() const override { return Ak; }
  std::string GetEndPoint() const override { return Endpoint; }
  std::string GetSk() const override { return Sk; }
};

struct DownloadCheckRes final : ProbeRequest {
  std::string Ak;
  std::string Sk;
  std::string FileUrl;
  std::string BucketName;
  std::string ObjectName;
  std::string LocalPath;
  std::string Endpoint;

  std::string GetAk() const override { return Ak; }
  std::string GetEndPoint() const override { return Endpoint; }
  std::string GetSk() const override { return Sk; }
};

}  // namespace rz::probe
