// The steps of `sync` behind MoxCli::Sync: validation and the confirmation
// questions, then the run that lists both sides, merges them and carries out
// the operations on a bounded pool of tasks while a counting task totals the
// results.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "listing/file_detail.h"
#include "transfer/handler.h"
#include "listing/filter.h"
#include "sync/sync_args.h"
#include "util/error.h"

namespace rz::sync {

struct syncPreProcessResult {
  std::shared_ptr<syncArgs> args;  // set exactly when code is service::moxcliSuccess
  service::MoxCliErrorCode code;
  Error err;
};

// Checks in order: the filter lists, the source, the destination, the
// direction, the concurrency, the thread number; then, with delete and
// without yes, the one confirmation question that applies.
syncPreProcessResult syncPreProcess(const std::string& srcPath, const std::string& dstPath,
                                    const std::vector<std::string>& exclude, const std::vector<std::string>& include,
                                    const std::vector<std::string>& excludeTime,
                                    const std::vector<std::string>& includeTime, int64_t concurrency, bool del,
                                    bool yes);

struct syncExecuteResult {
  std::optional<listing::executeResult> totals;  // set once operations may have run
  service::MoxCliErrorCode code;
  Error err;  // set when the run stopped early
};

syncExecuteResult syncExecute(std::shared_ptr<service::moxClientInterface> dstClient,
                              std::shared_ptr<transfer::handlerInterface> handler,
                              std::shared_ptr<const listing::moxFilter> srcFilter,
                              std::shared_ptr<const listing::moxFilter> deleteFilter, std::shared_ptr<const syncArgs> args,
                              const std::string& storageClass, const std::string& tmpFolder,
                              const std::string& syncType, bool del, bool dryrun, bool restart);

}  // namespace rz::sync
