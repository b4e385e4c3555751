// Internal to the parser: turns the words of a command line into the commands,
// flags and arguments they select, without storing any value. Parsing and
// completion both build on it.
#pragma once

#include <string>
#include <string_view>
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
  // For an unknown command or long flag: the known one nearest to it, as it
  // would be typed ("ls", "--recursive"); empty when none is near.
  std::string suggestion;
};

// Names and aliases of the subcommands of at that are not hidden, in order.
std::vector<std::string> VisibleCommandWords(const Command& at);

// A word as the shell hands it to a program: quotes and backslashes taken
// away. Completion gets words as they were typed; a quote left open runs to
// the end of the word.
std::string ShellUnquote(std::string_view word);

Scan ScanWords(const Application& app, const std::vector<std::string>& words);

// The flags valid in a context: the application's, then each selected command's.
std::vector<const Flag*> FlagsInScope(const Application& app, const std::vector<const Command*>& path);

}  // namespace rz::cli::detail
