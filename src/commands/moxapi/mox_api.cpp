#include "commands/moxapi/mox_api.h"

#include "commands/abnormal_exit.h"

namespace rz::commands {

using namespace rz::service;

Outcome<MoxApi> NewMoxApi() {
  auto client = moxClientInit("", "", "");
  if (!client) return std::unexpected(failureOf(client.error()));
  return MoxApi(*client);
}

}  // namespace rz::commands
