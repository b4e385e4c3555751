// The command object of the `moxapi` family: the one service client through
// which its bucket configuration operations (ACL, lifecycle, logging, storage
// class) talk to the service. Built once per run, on the first command.
#pragma once

#include <memory>
#include <utility>

#include "moxcmd/mox_client_process.h"

namespace rz::moxcmd {

class MoxApi {
 public:
  explicit MoxApi(std::shared_ptr<moxClientInterface> client) : moxClient(std::move(client)) {}

  // The wrapper when auto switch domain is on, else the facade itself.
  std::shared_ptr<moxClientInterface> moxClient;

  // Bucket configuration operations.
};

// From the loaded configuration; a failure ends the program with its message.
MoxApi NewMoxApi();

}  // namespace rz::moxcmd
