/*
 * Maps a source side and a destination side to a sync direction; local to local gets none.
 */
#include "sync/sync_args.h"

namespace rz::sync {

std::optional<SyncDirection> directionOf(SyncSide src, SyncSide dst) {
  if (src == SyncSide::Local) {
    if (dst == SyncSide::Local) return std::nullopt;
    return SyncDirection::LocalMox;
  }
  return dst == SyncSide::Local ? SyncDirection::MoxLocal : SyncDirection::MoxMox;
}

}  // namespace rz::sync
