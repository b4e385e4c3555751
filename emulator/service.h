// Wires the emulator onto HTTP servers: one region endpoint per server (parse,
// fault rules, authentication, routing, request log) and the admin endpoint.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "faults.h"
#include "http_server.h"
#include "request_log.h"
#include "storage.h"

namespace emu {

struct ServiceContext {
  Store& store;
  std::map<std::string, std::string> keys;  // access key -> secret key
  std::vector<std::string> regions;         // in command-line order
  FaultRules faults;
  RequestLog log;
  std::function<int64_t()> clock;  // seconds since 1970, for signature validity
};

struct RegionHandlers {
  http::Handler serve;
  http::Handler refused;  // completes answers the HTTP layer gave on its own
};
RegionHandlers MakeRegionHandlers(const std::string& region, ServiceContext& context);
http::Handler MakeAdminHandler(ServiceContext& context);

}  // namespace emu
