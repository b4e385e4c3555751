// Keeping the access key and secret key of a command line out of the probe's
// report: the text form masks every value after -a, --ak, -s or --sk, and the
// word form also masks keys whose text holds blanks or that follow other
// single-letter switches in one word (-da KEY).
#pragma once

#include <string>
#include <vector>

namespace rz::probe {

// Each value that follows " -a", " --ak", " -s" or " --sk" (with "=", blanks or
// nothing between) becomes "***", as does the rest of any word starting with
// -a or -s.
std::string disturbAkSk(const std::string& commandLine);

// The words joined by single blanks with every key value replaced by "***",
// then passed through disturbAkSk. Knows the program's switches without value
// (-d, -v), which may share a word with -a or -s.
std::string maskedCommandLine(const std::vector<std::string>& words);

}  // namespace rz::probe
