// The connectivity probe's vocabulary: its result codes, the network status,
// the records a check produces, and its fixed names and sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace rz::probe {

// A check's outcome: one of the codes below or a service error code.
using MoxProbeErrorCode = std::string;

inline constexpr std::string_view CheckSuccess = "CheckSuccess";
inline constexpr std::string_view ProbeNotCheck = "ProbeNotCheck";  // the network failed, nothing checked
inline constexpr std::string_view ClientProbeInitError = "ClientProbeInitError";
inline constexpr std::string_view ProbeInitRequestFailed = "ProbeInitRequestFailed";
inline constexpr std::string_view ClientArgsNoBucket = "ClientArgsNoBucket";
inline constexpr std::string_view ClientArgsNoBucketOrUrl = "ClientArgsNoBucketOrUrl";
inline constexpr std::string_view ClientArgsBothUrlBucketExist = "ClientArgsBothUrlBucketExist";
inline constexpr std::string_view ClientArgsBothUrlObjectExist = "ClientArgsBothUrlObjectExist";
inline constexpr std::string_view ClientArgsBothUrlEndpointExist = "ClientArgsBothUrlEndpointExist";
inline constexpr std::string_view ClientGenerateTempFileFailed = "ClientGenerateTempFileFailed";
inline constexpr std::string_view ClientProbeUrlIsInvalid = "ClientProbeUrlIsInvalid";
inline constexpr std::string_view ClientGetEndpointOfBucketFailed = "ClientGetEndpointOfBucketFailed";
inline constexpr std::string_view ClientInitMoxClientFailed = "ClientInitMoxClientFailed";
inline constexpr std::string_view ClientLocalFileNotExist = "ClientLocalFileNotExist";
inline constexpr std::string_view ClientOpenLocalFileFailed = "ClientOpenLocalFileFailed";
inline constexpr std::string_view CleintZevError = "CleintZevError";  // spelling as shipped
inline constexpr std::string_view ServerReturnEmptyObjectList = "ServerReturnEmptyObjectList";
inline constexpr std::string_view AccessDeniedWhenGetOneObjectName = "AccessDeniedWhenGetOneObjectName";

// 0 not tested; 1 the endpoint answers; 2 only the reference host answers; 3 neither.
using NetStatusCode = int;

inline constexpr int COMMON_FILE = 1;  // the only upload model
inline constexpr int64_t DEFAULT_TMEP_FILE_SIZE = 1048576;  // characters of generated content
inline constexpr std::string_view UPLOAD_CHECK_PROPMT = "上传";
inline constexpr std::string_view DOWNLOAD_CHECK_PROPMT = "下载";
inline constexpr std::string_view PROBE_AGENT = "zev-mox-probe";

// What the service said about one request.
struct serviceResp {
  int status = 0;
  std::string requestId;
  std::string debugId;
};

struct objectDetail {
  std::string objectName;
  int64_t objectSize = 0;
  int64_t useTimeMillisecond = 0;
  // The same span to the microsecond, so that a transfer quicker than a
  // millisecond still gets a finite speed.
  int64_t useTimeMicrosecond = 0;
};

struct resultStatic {
  MoxProbeErrorCode code;
  NetStatusCode netStatus = 0;
  Error err;
};

// Everything one run of a check gives back.
struct checkOutcome {
  MoxProbeErrorCode code;
  Error err;
  std::optional<serviceResp> response;
  std::optional<objectDetail> detail;
};

}  // namespace rz::probe
