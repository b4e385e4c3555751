// The network measurement before a check: ping, name look-up and route trace
// of the endpoint and of a public reference host through the system's tools,
// all written to the probe log; only the two pings decide the status.
#pragma once

#include <string>

#include "probe/types.h"

namespace rz::probe {

// The host name of an endpoint, without scheme, user, port or path:
// "http://127.0.0.1:9000" and "127.0.0.1:9000" give "127.0.0.1".
std::string hostOfEndpoint(const std::string& endpoint);

// 1 when the endpoint answers ping; else 2 when the reference host does; else 3.
// 0 (not tested) when ping itself cannot be started. A look-up or route tool
// that is missing or fails is only logged.
NetStatusCode NetStatusReport(const std::string& endpoint, const std::string& referenceHost);

}  // namespace rz::probe
