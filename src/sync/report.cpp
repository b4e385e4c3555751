#include "sync/report.h"

#include "console/output.h"
#include "listing/local_path.h"

namespace rz::sync {

using console::printIfNotQuiet;
using listing::ErrIsNotExist;

void reportFailedOperation(const std::string& line, const Error& err) {
  printIfNotQuiet("Failed %s. Error: %s\n", line, err.text());
}

void reportFailedEntry(const Error& err) {
  if (ErrIsNotExist(err)) {
    printIfNotQuiet("Failed: %s. It may have been deleted!\n", err.text());
  } else {
    printIfNotQuiet("Failed: %s\n", err.text());
  }
}

}  // namespace rz::sync
