// A failure to reach the service while the configuration names no endpoint is
// most often a first run: the built-in public host was asked, which the user
// never typed. The hint says so and how to make a configuration.
#pragma once

#include <string>

#include "conf/config.h"
#include "util/error.h"

namespace rz::commands {

// "" unless err is a failure to reach the service (no answer from it, not a
// message of the program's own) and the
// loaded settings file holds neither a Domain nor a [Domains] entry.
std::string noEndpointConfiguredHint(const Error& err, const conf::Folder& config);

}  // namespace rz::commands
