#include <memory>
#include <string>
#include <vector>

#include "commands/abnormal_exit.h"
#include "commands/mox/mox_cli.h"
#include "console/output.h"
#include "listing/filter.h"
#include "service/errors.h"
#include "service/mox_path.h"
#include "sync/sync_driver.h"

namespace rz::commands {

using namespace rz::console;
using namespace rz::service;
using namespace rz::listing;
using namespace rz::transfer;
using namespace rz::sync;

using console::printIfNotQuiet;

namespace {

bool AnyGiven(const std::vector<std::string>& a, const std::vector<std::string>& b,
              const std::vector<std::string>& c, const std::vector<std::string>& d) {
  return !a.empty() || !b.empty() || !c.empty() || !d.empty();
}

}  // namespace

void MoxCli::Sync(const std::string& srcPath, const std::string& dstPath, const std::string& storageClass,
                  const std::string& tmpFolder, const std::string& syncType, const std::vector<std::string>& exclude,
                  const std::vector<std::string>& include, const std::vector<std::string>& excludeTime,
                  const std::vector<std::string>& includeTime, const std::vector<std::string>& excludeDelete,
                  int64_t concurrency, bool del, bool dryrun, bool yes, bool quiet, bool disableBar, bool restart) {
  console::Quiet = quiet;
  console::DisableBar = disableBar;
  // The service takes only the upper-case names: a class in lower case is
  // sent in upper case, an unknown one is refused before anything is asked.
  auto [storage, storageCode] = getStorageClassFromStr(storageClass);
  if (storageCode != moxcliSuccess) {
    zevcliAbnormalExistCodeErr(storageCode, Error::Message(fmt::sprintf("don't support storage-class %s", storageClass)));
  }
  auto pre = syncPreProcess(srcPath, dstPath, exclude, include, excludeTime, includeTime, concurrency, del, yes);
  if (!pre) zevcliAbnormalExistCodeErr(pre.error().code, pre.error().err);
  const syncArgs& a = **pre;

  std::shared_ptr<const moxFilter> srcFilter;
  if (AnyGiven(exclude, include, excludeTime, includeTime)) {
    auto built = newSyncFilter(exclude, include, excludeTime, includeTime, a.srcType == SyncSide::Local);
    if (built.code != moxcliSuccess) zevcliAbnormalExistCodeErr(built.code, built.err);
    srcFilter = built.filter;
  }
  std::shared_ptr<const moxFilter> deleteFilter;
  if (del && !excludeDelete.empty()) {
    auto built = newSyncFilter(excludeDelete, {}, {}, {}, a.dstType == SyncSide::Local);
    if (built.code != moxcliSuccess) zevcliAbnormalExistCodeErr(built.code, built.err);
    deleteFilter = built.filter;
  }

  auto run = syncExecute(moxClient, handler, srcFilter, deleteFilter, *pre, storage, tmpFolder, syncType, del, dryrun,
                         restart);
  if (!run) zevcliAbnormalExistCodeErr(run.error().code, run.error().err);
  if (run->interrupted) {
    printIfNotQuiet("Sync interrupted: %s to %s, [%d] success, [%d] failure\n", a.srcPath, a.dstPath,
                    run->totals.successed, run->totals.failed);
    zevcliAbnormalExistCodeErr(run->interrupted->code, run->interrupted->err);
  }
  printIfNotQuiet("Sync done: %s to %s, [%d] success, [%d] failure\n", a.srcPath, a.dstPath, run->totals.successed,
                  run->totals.failed);
  if (run->totals.failed > 0) zevcliAbnormalExistCode("");
}

}  // namespace rz::commands
