/*
 * Builds a tree of commands, flags and arguments and applies one command line to it. Command keeps
 * its children in declaration order; Application adds the built-in help flags, a help command
 * ahead of the first real command, and the completion flags. Parse scans the words once, then
 * applies defaults, given values, pre-actions, error checks, help, required checks and actions, in
 * that fixed order. Terminate throws ExitRequest, which Parse lets through to its caller, while
 * Finish only sets ended_, which stops further actions.
 */
#include "cli/app.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <set>

#include "cli/scan.h"
#include "cli/suggest.h"

namespace rz::cli {

using detail::Element;

// The cast holds because only the Application is built with no parent; every other command gets
// one here. Help therefore comes first among the commands.
Command& Command::AddCommand(std::string name, std::string help) {
  // The application gets its "help" command ahead of the first real one.
  if (parent_ == nullptr && commands_.empty()) static_cast<Application*>(this)->AddHelpCommand();
  commands_.push_back(std::unique_ptr<Command>(new Command(this, std::move(name), std::move(help))));
  return *commands_.back();
}

Flag& Command::AddFlag(std::string name, std::string help) {
  flags_.push_back(std::make_unique<Flag>(std::move(name), std::move(help)));
  return *flags_.back();
}

Arg& Command::AddArg(std::string name, std::string help) {
  args_.push_back(std::make_unique<Arg>(std::move(name), std::move(help)));
  return *args_.back();
}

// The application contributes no word: a command "ls" under a command "bucket" gives "bucket ls".
std::string Command::FullCommand() const {
  if (parent_ == nullptr) return "";
  std::string above = parent_->FullCommand();
  return above.empty() ? name_ : above + " " + name_;
}

// The first command in declaration order whose name or any alias matches wins; hidden commands are
// found too.
const Command* Command::FindCommand(std::string_view word) const {
  for (const auto& c : commands_) {
    if (c->name_ == word) return c.get();
    if (std::find(c->aliases_.begin(), c->aliases_.end(), word) != c->aliases_.end()) return c.get();
  }
  return nullptr;
}

std::string ParseContext::SelectedCommand() const {
  return path_.empty() ? "" : path_.back()->FullCommand();
}

namespace {

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

}  // namespace

Application::Application(std::string name, std::string help)
    : Command(nullptr, std::move(name), std::move(help)), out_(&std::cout), err_(&std::cerr) {
  // The help flags are the parser's own and act when reached, like any pre-action.
  AddFlag("help", "Show context-sensitive help (also try --help-long and --help-man).");
  // Terminate throws, so these lambdas never reach the end of their body.
  AddFlag("help-long", "Generate long help.").Hidden().PreAction([](ParseContext& ctx) -> rz::Error {
    ctx.app().err() << ctx.app().LongHelp();
    ctx.app().Terminate(0);
  });
  AddFlag("help-man", "Generate a man page.").Hidden().PreAction([](ParseContext& ctx) -> rz::Error {
    ctx.app().out() << ctx.app().ManPage();
    ctx.app().Terminate(0);
  });
  // Completion is answered before anything else runs; the flag is declared so
  // that it is a known name.
  AddFlag("completion-bash", "Output possible completions for the given args.").Hidden();
  AddFlag("completion-script-bash", "Generate completion script for bash.")
      .Hidden()
      .PreAction([](ParseContext& ctx) -> rz::Error {
        ctx.app().out() << ctx.app().BashCompletionScript();
        ctx.app().Terminate(0);
      });
  AddFlag("completion-script-zsh", "Generate completion script for ZSH.")
      .Hidden()
      .PreAction([](ParseContext& ctx) -> rz::Error {
        ctx.app().out() << ctx.app().ZshCompletionScript();
        ctx.app().Terminate(0);
      });
  // These switches are read from the scanned line, not from a field.
  for (auto& f : flags_) f->Bool(nullptr);
  // "help" was added first, so front() is the help flag that Parse checks for later.
  help_flag_ = flags_.front().get();
}

void Application::AddHelpCommand() {
  commands_.push_back(std::unique_ptr<Command>(new Command(this, "help", "Show help.")));
  Command& help = *commands_.back();
  help.AddArg("command", "Show help on command.").Strings(&help_command_words_);
  // Walks the words down the tree, e.g. "help bucket ls", and prints the usage of that path; an
  // unknown word fails with the nearest visible command at that depth as a suggestion.
  help.Action([this](ParseContext&) -> rz::Error {
    std::vector<const Command*> path;
    const Command* at = this;
    for (const auto& word : help_command_words_) {
      const Command* next = at->FindCommand(word);
      if (next == nullptr) {
        last_suggestion_ = Nearest(word, detail::VisibleCommandWords(*at)).value_or("");
        return rz::Error::Message(fmt::sprintf("expected command but got '%s'", word));
      }
      at = next;
      path.push_back(at);
    }
    err() << Usage(path);
    Terminate(0);
  });
}

void Application::SetOutput(std::ostream& out, std::ostream& err) {
  out_ = &out;
  err_ = &err;
}

void Application::Terminate(int status) { throw ExitRequest{status, ""}; }

void Application::PrintError(const rz::Error& error) const {
  err() << name() << ": error: " << error.message() << "\n" << Usage(last_path_);
  if (!last_suggestion_.empty()) err() << "Did you mean \"" << last_suggestion_ << "\"?\n";
  err().flush();
}

// Clears what an earlier Parse left, so a reused Application reports only this line.
rz::Result<std::string> Application::Parse(const std::vector<std::string>& args) {
  help_command_words_.clear();
  last_path_.clear();
  last_suggestion_.clear();
  ended_.reset();

  // Completion is checked on the raw words, before scanning, so even a line that would not parse
  // can be completed; every other word is unquoted as the shell typed it.
  if (auto it = std::find(args.begin(), args.end(), "--completion-bash"); it != args.end()) {
    // The shell hands over the words as they were typed.
    std::vector<std::string> words;
    for (auto w = args.begin(); w != args.end(); ++w) {
      if (w != it) words.push_back(detail::ShellUnquote(*w));
    }
    out() << JoinLines(Completions(words));
    Terminate(0);
  }

  detail::Scan scan = detail::ScanWords(*this, args);
  last_path_ = scan.path;
  ParseContext ctx(*this, scan.path);

  // Defaults first, so the given values below override them.
  std::set<const Clause*> given;
  for (const auto& e : scan.elements) {
    if (e.flag) given.insert(e.flag);
    if (e.arg) given.insert(e.arg);
  }
  // A clause given on the line keeps its default out, so the given value is the only one set;
  // clauses with no default are left untouched.
  auto apply_default = [&](const Clause& c) -> rz::Error {
    if (given.contains(&c) || !c.default_value()) return {};
    return c.value().Set(*c.default_value(), c.name());
  };
  for (const Flag* f : detail::FlagsInScope(*this, scan.path)) {
    if (auto err = apply_default(*f)) return std::unexpected(err);
  }
  for (const Command* c : scan.path) {
    for (const auto& a : c->args()) {
      if (auto err = apply_default(*a)) return std::unexpected(err);
    }
  }

  // Given values in line order: of two flags bound to one field the later wins.
  rz::Error value_error;
  std::set<const Flag*> seen;
  for (const auto& e : scan.elements) {
    if (e.kind == Element::Kind::Flag) {
      const Flag& f = *e.flag;
      // A second occurrence fails unless the value accumulates, so "--x a --x b" is refused for a
      // plain flag.
      if (!seen.insert(&f).second && !f.value().IsCumulative()) {
        value_error = rz::Error::Message(fmt::sprintf("flag '--%s' cannot be repeated", f.name()));
        break;
      }
      if (f.value().IsSwitch()) {
        // The negated form of a switch sets it false; the plain form sets it true.
        f.value().SetSwitch(!e.negated);
      } else {
        // A flag named without a value takes its default text.
        const std::string& text = e.has_value ? e.value : *f.default_value();
        value_error = f.value().Set(text, "flag '--" + f.name() + "'");
        if (value_error) break;
      }
    } else if (e.kind == Element::Kind::Arg) {
      value_error = e.arg->value().Set(e.value, "argument '" + e.arg->name() + "'");
      if (value_error) break;
    }
  }

  // Pre-actions run even when the line then proves wrong or incomplete.
  auto run = [&](const ActionFn& fn) -> rz::Error { return fn ? fn(ctx) : rz::Error(); };
  // The application's pre-action runs first, then those of the flags, arguments and commands in
  // line order; the first error returns at once, ahead of any value error.
  if (auto err = run(pre_action())) return std::unexpected(err);
  for (const auto& e : scan.elements) {
    const ActionFn& fn = e.flag ? e.flag->pre_action() : e.arg ? e.arg->pre_action() : e.command->pre_action();
    if (auto err = run(fn)) return std::unexpected(err);
  }

  // A value error is reported before a scan error, and only a scan error keeps the scanner's
  // suggestion for PrintError.
  if (value_error) return std::unexpected(value_error);
  if (scan.error) {
    last_suggestion_ = scan.suggestion;
    return std::unexpected(scan.error);
  }

  // Help comes only after the line has proved valid, and shows the usage of the path reached.
  for (const auto& e : scan.elements) {
    if (e.flag == help_flag_) {
      err() << Usage(scan.path);
      Terminate(0);
    }
  }

  // Stopping at a command that has subcommands is an error, e.g. "bucket" when "bucket ls" exists.
  if (!scan.path.empty() && scan.path.back()->HasSubcommands()) {
    return std::unexpected(
        rz::Error::Message(fmt::sprintf("must select a subcommand of '%s'", scan.path.back()->FullCommand())));
  }
  std::vector<std::string> missing;
  // Only flags on the line count as given, so a default never satisfies a required flag; two
  // missing ones read "required flags --a, --b not provided".
  for (const Flag* f : detail::FlagsInScope(*this, scan.path)) {
    if (f->required() && !given.contains(f)) missing.push_back("--" + f->name());
  }
  if (!missing.empty()) {
    std::string list;
    for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
    return std::unexpected(rz::Error::Message(
        fmt::sprintf("required flag%s %s not provided", missing.size() > 1 ? "s" : "", list)));
  }
  for (const Command* c : scan.path) {
    for (const auto& a : c->args()) {
      // Arguments are checked command by command from the top, and only the first missing one is
      // reported.
      if (a->required() && !given.contains(a.get())) {
        return std::unexpected(rz::Error::Message(fmt::sprintf("required argument '%s' not provided", a->name())));
      }
    }
  }

  // Actions in line order; a negated switch asks for nothing to be done.
  const std::string selected = scan.path.empty() ? std::string() : scan.path.back()->FullCommand();
  // The application's action runs before any element's; after each action a Finish call ends the
  // run, and the selected path is still returned.
  if (auto err = run(action())) return std::unexpected(err);
  if (ended_) return selected;
  for (const auto& e : scan.elements) {
    if (e.negated) continue;
    const ActionFn& fn = e.flag ? e.flag->action() : e.arg ? e.arg->action() : e.command->action();
    if (auto err = run(fn)) return std::unexpected(err);
    if (ended_) return selected;
  }

  // Checked after the actions, so the application's own action runs even when no command was
  // named.
  if (scan.path.empty() && HasSubcommands()) {
    return std::unexpected(rz::Error::Message("command not specified"));
  }
  return selected;
}

}  // namespace rz::cli
