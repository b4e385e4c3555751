/*
 * Builds the command object from the client moxClientInit returns, passing any failure to
 * zevcliAbnormalExistErr.
 */
#include "moxcmd/moxapi.h"

#include "moxcmd/abnormal_exit.h"

namespace rz::moxcmd {

MoxApi NewMoxApi() {
  auto client = moxClientInit("", "", "");
  if (!client) zevcliAbnormalExistErr(client.error());
  return MoxApi(*client);
}

}  // namespace rz::moxcmd
