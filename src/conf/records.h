// The records of the credentials and settings files, exactly as the files hold
// them: every value is the text found in the file, and interpretation is left
// to the providers. Field order is the order in which files are written.
#pragma once

#include <array>
#include <map>
#include <string>
#include <tuple>

#include "conf/ini.h"

namespace rz::conf {

struct CredentialDefaultsCfg {
  std::string Ak;
  std::string Sk;

  static auto IniKeys() {
    using C = CredentialDefaultsCfg;
    return std::array{IniKey{"Ak", &C::Ak}, IniKey{"Sk", &C::Sk}};
  }
  bool operator==(const CredentialDefaultsCfg&) const = default;
};

struct CredentialCfg {
  CredentialDefaultsCfg Defaults;

  // Errors reading the file never quote it.
  static constexpr bool kHoldsSecrets = true;

  static auto IniSections() { return std::tuple{IniSection{"Defaults", &CredentialCfg::Defaults}}; }
  bool operator==(const CredentialCfg&) const = default;
};

struct ServerDefaultsCfg {
  std::string Domain;
  std::string Region;
  std::string AutoSwitchDomain;
  std::string BreakpointFileExpiration;
  std::string Https;
  std::string MultiUploadThreadNum;
  std::string SyncProcessingNum;
  std::string MultiUploadPartSize;

  static auto IniKeys() {
    using C = ServerDefaultsCfg;
    return std::array{
        IniKey{"Domain", &C::Domain},
        IniKey{"Region", &C::Region},
        IniKey{"AutoSwitchDomain", &C::AutoSwitchDomain},
        IniKey{"BreakpointFileExpiration", &C::BreakpointFileExpiration},
        IniKey{"Https", &C::Https},
        IniKey{"MultiUploadThreadNum", &C::MultiUploadThreadNum},
        IniKey{"SyncProcessingNum", &C::SyncProcessingNum},
        IniKey{"MultiUploadPartSize", &C::MultiUploadPartSize},
    };
  }
  bool operator==(const ServerDefaultsCfg&) const = default;
};

struct EndpointCfg {
  std::string Endpoint;

  static auto IniKeys() { return std::array{IniKey{"Endpoint", &EndpointCfg::Endpoint}}; }
  bool operator==(const EndpointCfg&) const = default;
};

struct ServerConfig {
  ServerDefaultsCfg Defaults;
  // Region name -> its endpoint; region names keep their case.
  std::map<std::string, EndpointCfg> Domains;

  static auto IniSections() {
    return std::tuple{IniSection{"Defaults", &ServerConfig::Defaults},
                      IniMapSection{"Domains", &ServerConfig::Domains}};
  }
  bool operator==(const ServerConfig&) const = default;
};

}  // namespace rz::conf
