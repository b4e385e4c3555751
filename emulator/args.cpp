/*
 * Turns the mox-emulator argument list into Options, checking each value as it is read and
 * returning a message error at the first problem. Every option is accepted either as "--name
 * value" or as "--name=value". --region and --key accumulate, while the other options keep their
 * last value. The required options and the --write-config/--key dependency are checked only after
 * the whole list is read. --help and -h return an error with empty text.
 */
#include "args.h"

#include <charconv>
#include <regex>

namespace emu {

namespace {

rz::Error Bad(std::string text) { return rz::Error::Message(std::move(text)); }

// Splits at the last colon so a bracketed IPv6 address such as "[::1]:9000" works, with the
// brackets then stripped to "::1". An empty host (colon first), an empty or non-numeric port, or a
// port outside 0–65535 is rejected.
rz::Result<Endpoint> ParseEndpoint(const std::string& option, const std::string& text) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    return std::unexpected(Bad(option + ": expected HOST:PORT, got \"" + text + "\""));
  }
  Endpoint e;
  e.host = text.substr(0, colon);
  // The size check leaves a bare "[]" as it is.
  if (e.host.size() > 2 && e.host.front() == '[' && e.host.back() == ']') e.host = e.host.substr(1, e.host.size() - 2);
  std::string port = text.substr(colon + 1);
  auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), e.port);
  if (port.empty() || ec != std::errc() || ptr != port.data() + port.size() || e.port < 0 || e.port > 65535) {
    return std::unexpected(Bad(option + ": invalid port in \"" + text + "\""));
  }
  return e;
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  // Matches "localhost", "::1" or any host text starting with "127.". Bracketed IPv6 hosts arrive
  // here already stripped by ParseEndpoint.
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

rz::Result<Options> ParseArgs(const std::vector<std::string>& args) {
  Options opts;
  // A region name is 1 to 63 characters and starts with a letter or digit.
  static const std::regex kRegionName("[A-Za-z0-9][A-Za-z0-9_-]{0,62}");
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return std::unexpected(Bad(""));
    std::string name = arg;
    std::string value;
    bool has_value = false;
    if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    // The name is checked before a value is taken, so an unknown option fails even when another
    // argument follows it.
    if (name != "--data" && name != "--region" && name != "--key" && name != "--admin" && name != "--threads" &&
        name != "--header-timeout" && name != "--write-config") {
      return std::unexpected(Bad("unknown argument \"" + arg + "\""));
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return std::unexpected(Bad(name + " needs a value"));
      // The next argument becomes the value whatever it looks like, even another "--" option.
      value = args[++i];
    }
    if (name == "--data") {
      if (value.empty()) return std::unexpected(Bad("--data needs a folder"));
      opts.data_dir = value;
    } else if (name == "--region") {
      size_t eq = value.find('=');
      if (eq == std::string::npos) return std::unexpected(Bad("--region: expected NAME=HOST:PORT, got \"" + value + "\""));
      RegionEndpoint r;
      r.name = value.substr(0, eq);
      if (!std::regex_match(r.name, kRegionName)) {
        return std::unexpected(Bad("--region: invalid region name \"" + r.name + "\""));
      }
      for (const auto& other : opts.regions) {
        if (other.name == r.name) return std::unexpected(Bad("--region: region \"" + r.name + "\" given twice"));
      }
      auto e = ParseEndpoint("--region", value.substr(eq + 1));
      if (!e) return std::unexpected(e.error());
      r.endpoint = *e;
      opts.regions.push_back(std::move(r));
    } else if (name == "--key") {
      size_t colon = value.find(':');
      // Splits at the first colon, so a secret key may contain colons. Both sides must be
      // non-empty.
      if (colon == std::string::npos || colon == 0 || colon + 1 == value.size()) {
        return std::unexpected(Bad("--key: expected ACCESS_KEY:SECRET_KEY"));
      }
      std::string ak = value.substr(0, colon);
      if (ak.find('/') != std::string::npos) return std::unexpected(Bad("--key: an access key may not contain \"/\""));
      // Giving the same access key again replaces its secret but does not change first_access_key.
      if (opts.first_access_key.empty()) opts.first_access_key = ak;
      opts.keys[ak] = value.substr(colon + 1);
    } else if (name == "--admin") {
      auto e = ParseEndpoint("--admin", value);
      if (!e) return std::unexpected(e.error());
      if (!IsLoopbackHost(e->host)) return std::unexpected(Bad("--admin: the admin endpoint must be a loopback address"));
      opts.admin = *e;
      opts.has_admin = true;
    } else if (name == "--write-config") {
      if (value.empty()) return std::unexpected(Bad("--write-config needs a folder"));
      opts.write_config_dir = value;
    } else if (name == "--header-timeout") {
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), opts.header_timeout_seconds);
      if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() ||
          opts.header_timeout_seconds < 1 || opts.header_timeout_seconds > 600) {
        return std::unexpected(Bad("--header-timeout: expected a number of seconds from 1 to 600"));
      }
    } else {
      // This branch handles only --threads, the last name left after the check above.
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), opts.threads);
      if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() || opts.threads < 32 ||
          opts.threads > 4096) {
        return std::unexpected(Bad("--threads: expected a number from 32 to 4096"));
      }
    }
  }
  if (opts.data_dir.empty()) return std::unexpected(Bad("--data DIR is required"));
  if (opts.regions.empty()) return std::unexpected(Bad("at least one --region NAME=HOST:PORT is required"));
  // The checks after the loop see the final options, so their order on the command line does not
  // matter.
  if (!opts.write_config_dir.empty() && opts.keys.empty()) {
    return std::unexpected(Bad("--write-config needs a --key AK:SK for the credentials it writes"));
  }
  return opts;
}

}  // namespace emu
