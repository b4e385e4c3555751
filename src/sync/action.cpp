/*
 * Turns one operation of the comparator into a PlannedOperation. planOperation drops the items it
 * skips, then hands copies to PlanCopy and deletes to PlanDelete. PlanCopy picks the action from
 * the sync direction and PlanDelete from the destination side, and each formats the line with
 * actionWord as its first word. In both, op is moved into the result only after sprintf has read
 * its paths.
 */
#include "sync/action.h"

#include <fmt/printf.h>

#include <utility>

#include "util/fs.h"

namespace rz::sync {

std::string_view actionWord(SyncAction action) {
  switch (action) {
    case SyncAction::Upload: return "Upload";
    case SyncAction::Download: return "Download";
    case SyncAction::Copy: return "Copy";
    case SyncAction::DeleteObject: return "Remove";
    case SyncAction::DeleteLocal: return "Delete";
    case SyncAction::DestinationIsFolder: return "Error";
  }
  return "";
}

namespace {

PlannedOperation PlanCopy(syncOpDetail op, const syncArgs& a) {
  PlannedOperation p;
  switch (a.syncType) {
    case SyncDirection::LocalMox:
      p.action = SyncAction::Upload;
      p.line = fmt::sprintf("%s: %s to mox:/%s/%s", actionWord(p.action), op.srcPath, a.dstBucketName, op.dstPath);
      break;
    case SyncDirection::MoxLocal:
      p.action = SyncAction::Download;
      p.line = fmt::sprintf("%s: mox:/%s/%s to %s", actionWord(p.action), a.srcBucketName, op.srcPath, op.dstPath);
      break;
    case SyncDirection::MoxMox:
      p.action = SyncAction::Copy;
      p.line = fmt::sprintf("%s: mox:/%s/%s to mox:/%s/%s", actionWord(p.action), a.srcBucketName, op.srcPath,
                            a.dstBucketName, op.dstPath);
      break;
  }
  // This check runs after the line is built, so a copy onto an existing local folder keeps its
  // Download line. It becomes DestinationIsFolder, which runSyncOperation turns into an error.
  if (a.dstType == SyncSide::Local && util::DoesDirExist(op.dstPath)) p.action = SyncAction::DestinationIsFolder;
  p.op = std::move(op);
  return p;
}

PlannedOperation PlanDelete(syncOpDetail op, const syncArgs& a) {
  PlannedOperation p;
  // Any destination that is not MOX is treated as local.
  if (a.dstType == SyncSide::Mox) {
    p.action = SyncAction::DeleteObject;
    p.line = fmt::sprintf("%s: mox:/%s/%s", actionWord(p.action), a.dstBucketName, op.dstPath);
  } else {
    p.action = SyncAction::DeleteLocal;
    p.line = fmt::sprintf("%s: %s", actionWord(p.action), op.dstPath);
  }
  p.op = std::move(op);
  return p;
}

}  // namespace

std::optional<PlannedOperation> planOperation(syncOpDetail op, const syncArgs& args) {
  // Only downloads skip keys ending in '/'; a MOX-to-MOX copy plans such a key like any other.
  if (args.syncType == SyncDirection::MoxLocal && op.srcPath.ends_with('/')) return std::nullopt;  // a folder marker
  switch (op.syncFunc) {
    case SyncOperation::Copy: return PlanCopy(std::move(op), args);
    case SyncOperation::Delete: return PlanDelete(std::move(op), args);
    case SyncOperation::None: break;
  }
  return std::nullopt;
}

}  // namespace rz::sync
