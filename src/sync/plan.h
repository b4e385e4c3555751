// The choices of a sync made before its operations run: which strategy judges
// entries found on both sides, and which (if any) deletes entries found only
// at the destination.
#pragma once

#include <array>
#include <memory>
#include <string_view>
#include <string>

#include "listing/filter.h"
#include "service/errors.h"
#include "service/mox_client_process.h"
#include "sync/strategy.h"
#include "sync/sync_args.h"

namespace rz::sync {

// The --sync-type values; empty means the first.
inline constexpr std::array<std::string_view, 3> kSyncTypes = {"time-size", "time-size-crc32", "only-crc32"};

// From the --sync-type text: empty or "time-size", "time-size-crc32",
// "only-crc32"; anything else fails with moxcliInvalidSyncType and
// "Unknown sync type!". srcClient is absent for a local source.
service::Outcome<std::shared_ptr<syncStrategyInfterface>> chooseAtBothStrategy(
    const std::string& syncType, const syncArgs& args, std::shared_ptr<service::moxClientInterface> srcClient,
    std::shared_ptr<service::moxClientInterface> dstClient);

// deleteDstSync with --delete, none without.
std::shared_ptr<syncStrategyInfterface> chooseOnlyAtDstStrategy(bool del,
                                                                std::shared_ptr<const listing::moxFilter> deleteFilter,
                                                                const syncArgs& args);

}  // namespace rz::sync
