#include "util/error.h"

#include <cerrno>
#include <cstring>

namespace rz {

Error Error::Service(std::string code, std::string message, std::string request_id, int status) {
  Error e(Kind::Service, std::move(message));
  e.code_ = std::move(code);
  e.request_id_ = std::move(request_id);
  e.status_ = status;
  return e;
}

Error Error::FileSystem(std::string text, bool not_exist) {
  Error e(Kind::FileSystem, std::move(text));
  e.not_exist_ = not_exist;
  return e;
}

Error Error::FromErrno(const std::string& op, const std::string& path, int err) {
  return FileSystem(op + " " + path + ": " + std::strerror(err), err == ENOENT);
}

std::string Error::text() const {
  if (kind_ == Kind::Service) {
    return "[Code: " + code_ + "; Message: " + message_ + "; RequestId: " + request_id_ + "]";
  }
  return message_;
}

}  // namespace rz
