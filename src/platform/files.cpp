/*
 * Portable file helpers built on top of the per-system Read and Write.
 */
#include "platform/files.h"

#include <cerrno>

namespace rz::platform {

bool IsNoEntry(int err) { return err == ENOENT; }

int WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    auto n = Write(fd, p, size);
    if (!n) return n.error();
    // A write that accepts nothing while bytes remain would loop forever, so it counts as an I/O
    // error.
    if (*n == 0) return EIO;
    p += *n;
    size -= *n;
  }
  return 0;
}

}  // namespace rz::platform
