// The manual page of mox-emulator, made from its usage line and one entry per
// option, so the page lists what the program accepts.
#pragma once

#include <string>
#include <vector>

namespace emu {

struct OptionHelp {
  std::string option;   // as the usage writes it, e.g. "--data DIR"
  std::string meaning;  // one paragraph of plain text
};

// One entry per option of the usage line, in its order, then --help.
const std::vector<OptionHelp>& OptionHelps();

// The roff source of mox-emulator(1).
std::string ManPage();

}  // namespace emu
