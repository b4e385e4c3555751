// The words of this process's own command line, program name first, as the
// operating system keeps them; for reports that show how the program was run.
#pragma once

#include <string>
#include <vector>

namespace rz::platform {

// Empty when the system does not tell.
std::vector<std::string> CommandLineWords();

}  // namespace rz::platform
