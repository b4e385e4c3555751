// Internal to the parser: turns the words of a command line into the commands,
// flags and arguments they select, without storing any value. Parsing and
// completion both build on it.
#pragma once

#include <string>
#include <vector>

#include "cli/app.h"

namespace rz::cli::detail {

struct Element {
  enum class Kind { Flag, Arg, Command };
  Kind kind = Kind::Flag;
  const Flag* flag = nullptr;
  const Arg* arg = nullptr;
  const Command* command = nullptr;
  std::string value;
  bool has_value = false;  // false: an optional-value flag left without value
  bool negated = false;    // --no-<switch>
};

struct Scan {
  std::vector<const Command*> path;
  std::vector<Element> elements;
  rz::Error error;  // the first word that could not be read; scanning stops there
};

Scan ScanWords(const Application& app, const std::vector<std::string>& words);

// The flags valid in a context: the application's, then each selected command's.
std::vector<const Flag*> FlagsInScope(const Application& app, const std::vector<const Command*>& path);

}  // namespace rz::cli::detail
