#include "moxcmd/handler.h"

namespace rz::moxcmd {

Error cliHandler::UploadSuperFile(ClientPtr, const std::string&, const std::string&, const std::string&,
                                  const std::string&, int64_t, int64_t, int64_t, bool, const std::string&) {
  return Error::Message("multipart upload is not built yet");
}

}  // namespace rz::moxcmd
