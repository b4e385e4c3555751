// The interactive configuration: ten questions about the keys and settings,
// each showing the value in effect, answered one line each. Invalid answers are
// reported and never stop the dialogue; both files are saved once at the end,
// each only when something changed. The secret key is only ever shown masked.
#pragma once

#include <istream>
#include <ostream>
#include <string>

namespace rz::conf {

// The longest answer line; a longer line is read to its end and taken as an
// empty answer, so that a truncated key is never stored.
inline constexpr size_t kMaxAnswerLine = 64 * 1024;

// ConfigInteractive over the given streams; throws rz::FatalFailure when the
// folder cannot be loaded, before the first prompt.
void ConfigInteractive(const std::string& folder, std::istream& in, std::ostream& out);

// The secret key as shown: all but the last four characters as "*", and
// "****" for a key of four characters or fewer. A character is a whole UTF-8
// sequence, so no shown text ends in a broken one.
std::string MaskSecret(const std::string& secret);

}  // namespace rz::conf
