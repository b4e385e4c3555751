// The command line of mox-emulator: data folder, one listening endpoint per
// region, the accepted keys and the optional admin address. Parsing never exits;
// it returns the options or the message to show before exit status 2.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "util/error.h"

namespace emu {

struct Endpoint {
  std::string host;  // as given, e.g. 127.0.0.1 or localhost
  int port = 0;      // 0 picks a free port
};

struct RegionEndpoint {
  std::string name;
  Endpoint endpoint;
};

struct Options {
  std::string data_dir;
  std::vector<RegionEndpoint> regions;
  std::map<std::string, std::string> keys;  // access key -> secret key
  bool has_admin = false;
  Endpoint admin;
  int threads = 128;  // requests served at once per endpoint
  int header_timeout_seconds = 5;  // from a request's first byte to the end of its header block
  std::string write_config_dir;    // --write-config: a rirazo configuration folder to write once bound
  std::string first_access_key;    // the first --key given, the one written there
};

inline constexpr const char* kUsage =
    "usage: mox-emulator --data DIR --region NAME=HOST:PORT [--region ...] [--key AK:SK ...]\n"
    "                    [--admin HOST:PORT] [--threads N] [--header-timeout SECONDS]\n"
    "                    [--write-config DIR]\n";

rz::Result<Options> ParseArgs(const std::vector<std::string>& args);

bool IsLoopbackHost(const std::string& host);

}  // namespace emu
