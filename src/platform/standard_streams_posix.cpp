#include "platform/standard_streams.h"

namespace rz::platform {

// Bytes go out as written already.
void PrepareStandardStreams() {}

}  // namespace rz::platform
