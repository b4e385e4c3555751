// The steps of `sync` behind its command: syncPreProcess checks the arguments
// and asks the questions; syncExecute lists both sides, merges them, carries
// out the operations on a bounded pool of tasks and totals them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/output.h"
#include "listing/file_detail.h"
#include "listing/filter.h"
#include "service/errors.h"
#include "sync/sync_args.h"
#include "transfer/handler.h"

namespace rz::sync {

// Checks in order: the filter lists, the source, the destination, the
// direction, the concurrency, the thread number; then, with delete and
// without yes, the one confirmation question that applies. A "no" fails with
// moxcliOperationCancel and an empty error.
service::Outcome<std::shared_ptr<syncArgs>> syncPreProcess(
    const conf::ServerConfigProviderInterface& settings, const std::string& srcPath, const std::string& dstPath, const std::vector<std::string>& exclude,
    const std::vector<std::string>& include, const std::vector<std::string>& excludeTime,
    const std::vector<std::string>& includeTime, int64_t concurrency, bool del, bool yes);

// A run that got as far as its operations: the totals, and why it stopped
// early if it did (then the totals are those so far).
struct syncExecuteResult {
  listing::executeResult totals;
  std::optional<service::Failure> interrupted;
};

// Fails (without totals) when the run cannot start: a client, a lister or the
// sync type.
// config: the run's configuration folder, for the source's own client.
service::Outcome<syncExecuteResult> syncExecute(const service::FolderRef& config,
                                                std::shared_ptr<service::moxClientInterface> dstClient,
                                                std::shared_ptr<transfer::handlerInterface> handler,
                                                std::shared_ptr<const listing::moxFilter> srcFilter,
                                                std::shared_ptr<const listing::moxFilter> deleteFilter,
                                                std::shared_ptr<const syncArgs> args, const std::string& storageClass,
                                                const std::string& tmpFolder, const std::string& syncType, bool del,
                                                bool dryrun, bool restart, const console::Console& console);

}  // namespace rz::sync
