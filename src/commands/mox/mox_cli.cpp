#include "commands/mox/mox_cli.h"

namespace rz::commands {

using namespace rz::service;
using namespace rz::transfer;

Outcome<MoxCli> NewMoxCli() {
  auto client = moxClientInit("", "", "");
  if (!client) return std::unexpected(failureOf(client.error()));
  auto shown = std::make_shared<console::Console>();
  return MoxCli(*client, std::make_shared<cliHandler>(), shown);
}

}  // namespace rz::commands
