#include "sync/sync_args.h"

namespace rz::sync {

std::string_view sideName(SyncSide side) { return side == SyncSide::Local ? "local" : "mox"; }

std::string_view directionName(SyncDirection direction) {
  switch (direction) {
    case SyncDirection::LocalMox: return "localmox";
    case SyncDirection::MoxLocal: return "moxlocal";
    case SyncDirection::MoxMox: return "moxmox";
  }
  return "";
}

std::optional<SyncDirection> directionOf(SyncSide src, SyncSide dst) {
  if (src == SyncSide::Local) {
    if (dst == SyncSide::Local) return std::nullopt;
    return SyncDirection::LocalMox;
  }
  return dst == SyncSide::Local ? SyncDirection::MoxLocal : SyncDirection::MoxMox;
}

}  // namespace rz::sync
