/*
 * Builds the error kinds that carry extra fields (a service code, request id and status; the
 * file-system not-exist flag) and renders the text printed for any kind, with service errors in
 * bracketed form.
 */
#include "util/error.h"

#include <cstring>

#include "platform/files.h"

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
  std::string text = op;
  text.append(" ").append(path).append(": ").append(std::strerror(err));
  // The not-exist flag is decided from the errno itself, not from the strerror wording, so
  // IsNotExist holds whatever the locale's message.
  return FileSystem(std::move(text), platform::IsNoEntry(err));
}

std::string Error::text() const {
  if (kind_ == Kind::Service) {
    std::string out = "[Code: ";
    out.append(code_).append("; Message: ").append(message_).append("; RequestId: ").append(request_id_).append("]");
    return out;
  }
  return message_;
}

}  // namespace rz
