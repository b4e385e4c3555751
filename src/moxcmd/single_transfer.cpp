/*
 * Four cliHandler transfer utilities cover uploading a file, downloading an object, copying an
 * object between two clients and deleting a local file. Each one ignores every argument and
 * returns an Error with the same fixed message.
 */
#include "moxcmd/handler.h"

namespace rz::moxcmd {

Error cliHandler::utilUploadFile(ClientPtr, const std::string&, const std::string&, const std::string&,
                                 const std::string&, const std::string&, int64_t, int64_t, int64_t, bool) {
  return Error::Message("not built yet");
}

Error cliHandler::utilDownloadObject(ClientPtr, const std::string&, const std::string&, const std::string&,
                                     const std::string&, bool, int64_t, int64_t, int64_t, bool) {
  return Error::Message("not built yet");
}

Error cliHandler::utilCopyObject(ClientPtr, ClientPtr, const std::string&, const std::string&, const std::string&,
                                 const std::string&, const std::string&, int64_t, int64_t, int64_t, bool) {
  return Error::Message("not built yet");
}

// The path is never read and nothing on disk is removed.
Error cliHandler::utilDeleteLocalFile(const std::string&) { return Error::Message("not built yet"); }

}  // namespace rz::moxcmd
