// A command-line parser: global flags, nested commands with their own flags and
// arguments, help, man page and completion. Parse applies a line in a fixed order
// (defaults, values, pre-actions, checks, actions). It never ends the process:
// a run that ends early (help, a failed action) is handed back to the caller.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/clauses.h"
#include "util/error.h"

namespace rz::cli {

class Application;

class Command {
 public:
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  virtual ~Command() = default;

  Command& AddCommand(std::string name, std::string help);
  Flag& AddFlag(std::string name, std::string help);
  Arg& AddArg(std::string name, std::string help);

  Command& Alias(std::string alias) { aliases_.push_back(std::move(alias)); return *this; }
  Command& Hidden() { hidden_ = true; return *this; }
  Command& Action(ActionFn fn) { action_ = std::move(fn); return *this; }
  Command& PreAction(ActionFn fn) { pre_action_ = std::move(fn); return *this; }

  const std::string& name() const { return name_; }
  const std::string& help() const { return help_; }
  const std::vector<std::string>& aliases() const { return aliases_; }
  bool hidden() const { return hidden_; }
  // Command words from the top, e.g. "mox ls"; empty for the application.
  std::string FullCommand() const;
  const Command* parent() const { return parent_; }

  const std::vector<std::unique_ptr<Flag>>& flags() const { return flags_; }
  const std::vector<std::unique_ptr<Arg>>& args() const { return args_; }
  const std::vector<std::unique_ptr<Command>>& commands() const { return commands_; }
  bool HasSubcommands() const { return !commands_.empty(); }
  // A direct subcommand by name or alias.
  const Command* FindCommand(std::string_view word) const;
  const ActionFn& action() const { return action_; }
  const ActionFn& pre_action() const { return pre_action_; }

 protected:
  Command(Command* parent, std::string name, std::string help)
      : parent_(parent), name_(std::move(name)), help_(std::move(help)) {}

 private:
  friend class Application;
  Command* parent_;
  std::string name_;
  std::string help_;
  std::vector<std::string> aliases_;
  bool hidden_ = false;
  ActionFn action_;
  ActionFn pre_action_;
  std::vector<std::unique_ptr<Flag>> flags_;
  std::vector<std::unique_ptr<Arg>> args_;
  std::vector<std::unique_ptr<Command>> commands_;
};

// What actions see: the application and the commands selected on the line.
class ParseContext {
 public:
  ParseContext(Application& app, std::vector<const Command*> path) : app_(app), path_(std::move(path)) {}
  Application& app() const { return app_; }
  // Selected commands from the top, without the application.
  const std::vector<const Command*>& path() const { return path_; }
  std::string SelectedCommand() const;

 private:
  Application& app_;
  std::vector<const Command*> path_;
};

// A run that ends before its normal end: its exit status and the text still to
// show where the run's console output goes. Thrown by Application::Terminate; handed to
// Application::Finish by an action that returns.
struct ExitRequest {
  int status = 0;
  std::string text;
};

class Application : public Command {
 public:
  Application(std::string name, std::string help);

  // Where help and errors (err) and completion output (out) go; defaults are
  // std::cout and std::cerr.
  void SetOutput(std::ostream& out, std::ostream& err);
  std::ostream& out() const { return *out_; }
  std::ostream& err() const { return *err_; }

  // Columns that usage and long help are laid out for (80 until set).
  void SetWidth(size_t columns) { width_ = columns; }
  size_t width() const { return width_; }

  // Sections that the man page adds after its command reference, in order:
  // a title and its roff body (for example FILES, EXIT STATUS, EXAMPLES). A
  // section titled DESCRIPTION adds its body to the program's own description.
  void AddManSection(std::string title, std::string roff) { man_sections_.emplace_back(std::move(title), std::move(roff)); }

  // Ends the run from wherever the parser is: throws ExitRequest{status}.
  [[noreturn]] void Terminate(int status);
  // Ends the run once the running action returns: Parse runs no further
  // action and returns; ended() then holds the end.
  void Finish(ExitRequest end) { ended_ = std::move(end); }
  // The end an action of the last Parse asked for, if any.
  const std::optional<ExitRequest>& ended() const { return ended_; }

  // Parses the words after the program name and runs pre-actions and actions.
  // Returns the selected command path ("mox ls") or the parse error.
  rz::Result<std::string> Parse(const std::vector<std::string>& args);

  // "<name>: error: <message>" and the usage of the context reached by the
  // last Parse, on the error stream; when the last Parse failed on an unknown
  // command or flag close to a known one, a last line names that one.
  void PrintError(const rz::Error& error) const;
  // Usage of a command path (empty = the application).
  std::string Usage(const std::vector<const Command*>& path) const;
  // Usage with every command at every depth.
  std::string LongHelp() const;
  // A roff man page (section 1).
  std::string ManPage() const;
  // Candidates for the last word of a partial command line, one per entry.
  std::vector<std::string> Completions(const std::vector<std::string>& words) const;
  std::string BashCompletionScript() const;
  std::string ZshCompletionScript() const;

  // The context selected by the last Parse.
  const std::vector<const Command*>& last_path() const { return last_path_; }

 private:
  friend class Command;
  void AddHelpCommand();

  std::ostream* out_;
  std::ostream* err_;
  std::optional<ExitRequest> ended_;
  std::vector<const Command*> last_path_;
  std::string last_suggestion_;
  const Flag* help_flag_ = nullptr;
  std::vector<std::string> help_command_words_;
  size_t width_ = 80;
  std::vector<std::pair<std::string, std::string>> man_sections_;
};

}  // namespace rz::cli
