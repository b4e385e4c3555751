// --write-config DIR: a rirazo configuration folder for the endpoints this
// emulator serves, so that `rirazo --conf-path DIR` works at once.
#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace emu {

struct ServedRegion {
  std::string name;
  std::string host;  // as bound: 127.0.0.1, ::1, localhost, 0.0.0.0 ...
  int port = 0;      // the real port, after binding
};

// The first line of a folder's config written here; a folder whose config lacks
// it holds someone's own settings and is never overwritten.
inline constexpr const char* kWrittenConfigMark = "# Written by mox-emulator --write-config";

// "HOST:PORT" that a client can reach: a wildcard address becomes loopback, an
// IPv6 address is bracketed.
std::string ReachableHostPort(const std::string& host, int port);

// Refuses a folder whose config or credentials file was not written here.
rz::Error CheckConfigFolder(const std::string& dir);

// Writes DIR/config (Domain and Region of the first region, auto switch on,
// https off, one [Domains "NAME"] section per region) and DIR/credentials (the
// key, owner-only); removes DIR/bucket_endpoint_cache, whose endpoints may be
// stale ports.
rz::Error WriteConfigFolder(const std::string& dir, const std::vector<ServedRegion>& regions,
                            const std::string& ak, const std::string& sk);

}  // namespace emu
