// The refusals the emulator answers, as service error values (code, message,
// HTTP status); the request id is filled in when the answer is written.
#pragma once

#include <string>

#include "util/error.h"

namespace emu {

inline rz::Error Refusal(int status, const std::string& code, const std::string& message) {
  return rz::Error::Service(code, message, "", status);
}

inline rz::Error NoSuchBucket(const std::string& bucket) {
  return Refusal(404, "NoSuchBucket", "The specified bucket does not exist: " + bucket);
}
inline rz::Error NoSuchKey(const std::string& key) {
  return Refusal(404, "NoSuchKey", "The specified key does not exist: " + key);
}
inline rz::Error NoSuchUpload(const std::string& id) {
  return Refusal(404, "NoSuchUpload", "The specified multipart upload does not exist: " + id);
}
inline rz::Error AccessDenied(const std::string& message = "Access denied") {
  return Refusal(403, "AccessDenied", message);
}
inline rz::Error InvalidArgument(const std::string& message) { return Refusal(400, "InvalidArgument", message); }
inline rz::Error MalformedJson(const std::string& message) { return Refusal(400, "MalformedJSON", message); }
inline rz::Error InternalError(const std::string& message) { return Refusal(500, "InternalError", message); }

}  // namespace emu
