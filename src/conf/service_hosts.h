// Every address of the maker that the program knows, in one table: the web
// address shown by --version, the service host of each built-in region, and the
// common suffix from which the host of any other region is made.
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace rz::conf {

inline constexpr std::string_view kMakerWebAddress = "https://www.zevcloud.cn";

// The host of a region not in the table is "<region>." followed by this suffix;
// the built-in hosts follow the same pattern.
inline constexpr std::string_view kCommonDomainSuffix = "mox.zevcloud.cn";

inline constexpr std::string_view kDefaultRegion = "bj";

// DEFAULT_DOMAINS: region -> service host.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kDefaultDomains{{
    {"bj", "bj.mox.zevcloud.cn"},
    {"gz", "gz.mox.zevcloud.cn"},
    {"su", "su.mox.zevcloud.cn"},
    {"hk02", "hk02.mox.zevcloud.cn"},
    {"hkg", "hkg.mox.zevcloud.cn"},
    {"yq", "yq.mox.zevcloud.cn"},
}};

// The host of region bj, the built-in Domain.
inline constexpr std::string_view kDefaultDomain = kDefaultDomains[0].second;

}  // namespace rz::conf
