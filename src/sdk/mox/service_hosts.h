// Every address of the maker that the program knows, in one table: the web
// address shown by --version, the service host of each built-in region, and the
// common suffix from which the host of any other region is made; beside them
// the public host against which the probe measures the internet.
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace rz::sdk::mox {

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

// The regions the connectivity probe lists, by their Chinese names, when it
// cannot find a bucket's endpoint, in the order shown.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kProbeRegionHosts{{
    {"北京", kDefaultDomains[0].second},
    {"广州", kDefaultDomains[1].second},
    {"苏州", kDefaultDomains[2].second},
    {"香港2区", kDefaultDomains[3].second},
}};
static_assert(kDefaultDomains[0].first == "bj" && kDefaultDomains[1].first == "gz" &&
              kDefaultDomains[2].first == "su" && kDefaultDomains[3].first == "hk02");

// Not the maker's: a large public web site that always answers, so that the
// probe can tell "the endpoint is unreachable" from "nothing is reachable".
inline constexpr std::string_view kProbeReferenceHost = "www.baidu.com";

}  // namespace rz::sdk::mox
