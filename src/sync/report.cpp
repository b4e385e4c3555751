/*
 * Prints the console lines for failed sync operations and for entries that could not be read or
 * judged; quiet mode suppresses both.
 */
#include "sync/report.h"

#include "console/output.h"
#include "listing/local_path.h"

namespace rz::sync {

using listing::ErrIsNotExist;

void reportFailedOperation(const console::Console& console, const std::string& line, const Error& err) {
  console.printIfNotQuiet("Failed %s. Error: %s\n", line, err.text());
}

void reportFailedEntry(const console::Console& console, const Error& err) {
  // A not-exist error means the entry vanished after it was listed, so a hint is added.
  if (ErrIsNotExist(err)) {
    console.printIfNotQuiet("Failed: %s. It may have been deleted!\n", err.text());
  } else {
    console.printIfNotQuiet("Failed: %s\n", err.text());
  }
}

}  // namespace rz::sync
