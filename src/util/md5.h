// MD5 fingerprints as 32 lower-case hexadecimal digits: of a text (record
// names) and of a byte range of an open file (resume checks of large transfers).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/file.h"

namespace rz::util {

std::string StringMd5(std::string_view text);

// Seeks to offset from origin (0 start, 1 current position, 2 end), then
// digests exactly size bytes; the position is left after them. Errors: "fd is
// null!" without an open file, the seek or read error, and end of input when
// fewer than size bytes remain.
Result<std::string> GetFileMd5(const File* file, int64_t offset, int64_t size, int origin);

}  // namespace rz::util
