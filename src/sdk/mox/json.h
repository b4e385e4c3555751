// JSON form of the storage records. Reading matches keys without regard to
// case and ignores unknown keys; writing is compact, in field order, with
// absent lists as null, the marked keys left out when empty, and "<", ">",
// "&" written as \u003c, \u003e, \u0026.
#pragma once

#include <string>
#include <string_view>

#include "sdk/mox/model.h"
#include "util/error.h"

namespace rz::sdk::mox {

// Defined for every record of model.h that has a JSON form.
template <class T>
std::string ToJson(const T& record);
template <class T>
Error FromJson(std::string_view text, T& record);

}  // namespace rz::sdk::mox
