#include "moxcmd/handler.h"

namespace rz::moxcmd {

Error cliHandler::DownloadSuperFile(ClientPtr, const std::string&, const std::string&, const std::string&,
                                    const std::string&, const std::string&, int64_t, int64_t, int64_t, bool) {
  return Error::Message("ranged download is not built yet");
}

}  // namespace rz::moxcmd
