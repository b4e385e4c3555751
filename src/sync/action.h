// What the run does with one operation of the comparator, and the line that
// names it: printed in dry-run mode and inside a failure message. The words
// the lines start with come from actionWord alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sync/comparator.h"
#include "sync/sync_args.h"

namespace rz::sync {

enum class SyncAction {
  Upload,               // a copy from a local folder to MOX
  Download,             // a copy from MOX to a local folder
  Copy,                 // a copy between two MOX places
  DeleteObject,         // an object found only at a MOX destination
  DeleteLocal,          // a file found only at a local destination
  DestinationIsFolder,  // a download whose local destination is a folder: fails
};

// "Upload", "Download", "Copy", "Remove", "Delete", "Error".
std::string_view actionWord(SyncAction action);

struct PlannedOperation {
  syncOpDetail op;
  SyncAction action = SyncAction::Upload;
  std::string line;
};

// The action and line for op; none for an operation that is skipped (a folder
// marker object in a download, an item without operation). A download keeps
// the line of its copy when its destination turns out to be a folder.
std::optional<PlannedOperation> planOperation(syncOpDetail op, const syncArgs& args);

}  // namespace rz::sync
