// Carrying out a sync's operations: each action's single-object routine, and
// the bounded pool of tasks that runs them and tallies their results.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/output.h"
#include "service/mox_client_process.h"
#include "sync/action.h"
#include "sync/report.h"
#include "sync/sync_args.h"
#include "transfer/handler.h"
#include "util/channel.h"

namespace rz::sync {

// What every operation of one run shares; read-only while the tasks run.
struct SyncContext {
  std::shared_ptr<transfer::handlerInterface> handler;
  std::shared_ptr<service::moxClientInterface> srcClient;  // absent for a local source
  std::shared_ptr<service::moxClientInterface> dstClient;
  std::shared_ptr<const syncArgs> args;
  std::string storageClass;
  std::string tmpFolder;
  bool restart = false;
  console::Console console;  // the success lines
};

// Runs one operation's routine. A download writes only below the destination
// folder and a local delete removes nothing reached through a link there.
Error runSyncOperation(const SyncContext& ctx, const PlannedOperation& planned);

// At most n operations at once: a task is started only when every running one
// is busy, and up to n more wait in a queue, where Submit waits for room.
// Handing over through a queue rather than task to task spares a wake-up of
// each side per operation. Each task adds its result to the tally itself.
class OperationPool {
 public:
  // True for success; nothing when the operation was not started (it is not
  // counted).
  using Run = std::function<std::optional<bool>(const PlannedOperation&)>;

  OperationPool(size_t n, Run run);
  ~OperationPool() { (void)Finish(); }
  OperationPool(const OperationPool&) = delete;
  OperationPool& operator=(const OperationPool&) = delete;

  void Submit(PlannedOperation op);
  // Waits for every submitted operation; then the totals are complete.
  listing::executeResult Finish();

 private:
  const size_t n_;
  std::shared_ptr<const Run> run_;
  std::shared_ptr<util::Channel<PlannedOperation>> work_;
  std::shared_ptr<std::atomic<size_t>> idle_;  // tasks waiting for an operation
  std::shared_ptr<SyncTally> tally_;
  std::vector<std::thread> workers_;
};

}  // namespace rz::sync
