// gen_signed_url: its record and its part of the `mox` tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/app.h"

namespace rz::commands {

struct RunContext;

// `expires` holds this until --expires is given.
inline constexpr int64_t kExpiresNotGiven = -123213348;

struct GenSignedUrlArgs {
  std::string moxPath;
  int64_t expires = kExpiresNotGiven;
};

std::shared_ptr<GenSignedUrlArgs> addGenSignedUrlCommand(cli::Command& mox, RunContext& run);

}  // namespace rz::commands
