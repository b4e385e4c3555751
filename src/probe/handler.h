// The probe's entry: Handler runs one check from a moxprobe command line to
// its report (log file, console lines, suggestion) and always returns; the
// probe never ends the process with a failure status.
#pragma once

#include <memory>
#include <string>

#include "probe/checks.h"
#include "probe/request.h"
#include "sdk/mox/client.h"
#include "sdk/mox/service_hosts.h"
#include "util/error.h"

namespace rz::probe {

// Starts the probe log, runs the network test and the check, and reports.
// config: the run's configuration folder (its Domain and bucket endpoint cache).
void Handler(Checker& checker, const ProbeRequest& request, const conf::Folder& config);

// A service client for the probe: the given keys (both empty: unsigned),
// no retries at all, and the user agent PROBE_AGENT. An empty endpoint means
// fallbackDomain.
Result<std::shared_ptr<sdk::mox::Client>> NewClient(const std::string& accessKey, const std::string& secretKey,
                                                    const std::string& endpoint,
                                                    const std::string& fallbackDomain = std::string(sdk::mox::kDefaultDomain));

}  // namespace rz::probe
