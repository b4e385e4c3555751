/*
 * Walks the command-line words once, left to right, sorting each into a separator, long flag,
 * short-flag cluster or plain word, and records an Element for every command, flag and argument it
 * selects. A selected subcommand extends the path, which widens the flags in scope for the words
 * after it. No value is stored: only the Scan is filled, and the first failure sets its error,
 * which ends the walk. Flag lookups search the scope innermost-first, and under a command with
 * subcommands a plain word must name one; otherwise it fills the next positional argument.
 */
#include "cli/scan.h"

#include <fmt/printf.h>

#include <algorithm>

#include "cli/suggest.h"

namespace rz::cli::detail {

// The application's flags come first and each path command's after, so a reverse search, or a
// forward one keeping its last match, finds the innermost definition.
std::vector<const Flag*> FlagsInScope(const Application& app, const std::vector<const Command*>& path) {
  std::vector<const Flag*> flags;
  for (const auto& f : app.flags()) flags.push_back(f.get());
  for (const Command* c : path) {
    for (const auto& f : c->flags()) flags.push_back(f.get());
  }
  return flags;
}

namespace {

class Scanner {
 public:
  Scanner(const Application& app, const std::vector<std::string>& words) : app_(app), words_(words) {}

  Scan Run() {
    bool only_args = false;
    // The elements gathered before an error stay in the returned Scan.
    while (pos_ < words_.size() && !scan_.error) {
      const std::string& word = words_[pos_++];
      // After "--" every word, even one starting with "-", goes to Word.
      if (!only_args && word == "--") {
        only_args = true;
      } else if (!only_args && word.size() > 2 && word.starts_with("--")) {
        LongFlag(word.substr(2));
      } else if (!only_args && word.size() > 1 && word[0] == '-') {
        ShortFlags(word.substr(1));
      } else {
        Word(word);
      }
    }
    return std::move(scan_);
  }

 private:
  const Command& Current() const { return scan_.path.empty() ? app_ : *scan_.path.back(); }

  // Innermost command first, so a subcommand may reuse a letter or name.
  const Flag* FindLong(std::string_view name) const {
    auto flags = FlagsInScope(app_, scan_.path);
    for (auto it = flags.rbegin(); it != flags.rend(); ++it) {
      const auto& aliases = (*it)->aliases();
      if ((*it)->name() == name || std::ranges::find(aliases, name) != aliases.end()) return *it;
    }
    return nullptr;
  }
  const Flag* FindShort(char letter) const {
    auto flags = FlagsInScope(app_, scan_.path);
    for (auto it = flags.rbegin(); it != flags.rend(); ++it) {
      if ((*it)->short_letter() == letter) return *it;
    }
    return nullptr;
  }

  void Fail(std::string message) { scan_.error = rz::Error::Message(std::move(message)); }

  void Suggest(std::string_view word, const std::vector<std::string>& known, std::string_view lead) {
    if (auto near = Nearest(word, known)) scan_.suggestion = std::string(lead) + *near;
  }

  void LongFlag(const std::string& body) {
    auto eq = body.find('=');
    std::string name = body.substr(0, eq);
    const Flag* flag = FindLong(name);
    bool negated = false;
    // "--no-x" means x negated only when no flag is itself named "no-x" and x is a switch;
    // otherwise the name stays unknown.
    if (flag == nullptr && name.starts_with("no-")) {
      flag = FindLong(name.substr(3));
      if (flag != nullptr && !flag->value().IsSwitch()) flag = nullptr;
      negated = flag != nullptr;
    }
    if (flag == nullptr) {
      // Hidden flags are left out of suggestions but are still matched by FindLong.
      std::vector<std::string> known;
      for (const Flag* f : FlagsInScope(app_, scan_.path)) {
        if (f->hidden()) continue;
        known.push_back(f->name());
        known.insert(known.end(), f->aliases().begin(), f->aliases().end());
      }
      Suggest(name, known, "--");
      return Fail(fmt::sprintf("unknown long flag '--%s'", name));
    }
    if (flag->value().IsSwitch()) {
      // "--verbose=false" is refused; a switch is turned off only by its "--no-" form.
      if (eq != std::string::npos) return Fail(fmt::sprintf("flag '--%s' does not take a value", name));
      return AddSwitch(flag, negated);
    }
    if (eq != std::string::npos) return AddValue(flag, body.substr(eq + 1));
    TakeValue(flag);
  }

  void ShortFlags(const std::string& letters) {
    // In a cluster such as "-vn5" the switch v is recorded, then value flag n takes the rest, "5";
    // a value flag at the cluster's end takes the next word instead.
    for (size_t i = 0; i < letters.size(); ++i) {
      const Flag* flag = FindShort(letters[i]);
      if (flag == nullptr) return Fail(fmt::sprintf("unknown short flag '-%c'", letters[i]));
      if (flag->value().IsSwitch()) {
        AddSwitch(flag, false);
        continue;
      }
      if (i + 1 < letters.size()) return AddValue(flag, letters.substr(i + 1));
      return TakeValue(flag);
    }
  }

  // A value flag written without "=": the value is the next word. An
  // optional-value flag does not take a word that looks like a flag or that
  // names a command selectable here, so "-c mox ls" configures the default
  // folder rather than a folder called "mox".
  void TakeValue(const Flag* flag) {
    if (pos_ < words_.size()) {
      const std::string& next = words_[pos_];
      // A flag whose value is required takes the next word whatever it is, so "-o -x" gives the
      // value "-x".
      bool take = true;
      if (flag->optional_value()) {
        take = !next.starts_with("-") && Current().FindCommand(next) == nullptr;
      }
      if (take) {
        ++pos_;
        return AddValue(flag, next);
      }
    }
    // With no word taken, the flag is recorded without a value only if it has a default; otherwise
    // scanning fails.
    if (!flag->default_value()) return Fail(fmt::sprintf("expected argument for flag '--%s'", flag->name()));
    Element e;
    e.kind = Element::Kind::Flag;
    e.flag = flag;
    scan_.elements.push_back(std::move(e));
  }

  void AddSwitch(const Flag* flag, bool negated) {
    Element e;
    e.kind = Element::Kind::Flag;
    e.flag = flag;
    e.negated = negated;
    scan_.elements.push_back(std::move(e));
  }
  void AddValue(const Flag* flag, std::string value) {
    scan_.elements.push_back(
        Element{.kind = Element::Kind::Flag, .flag = flag, .value = std::move(value), .has_value = true});
  }

  void Word(const std::string& word) {
    const Command& current = Current();
    // Under a command with subcommands a word must select one and never fills that command's
    // arguments.
    if (current.HasSubcommands()) {
      const Command* next = current.FindCommand(word);
      if (next == nullptr) {
        Suggest(word, VisibleCommandWords(current), "");
        return Fail(fmt::sprintf("expected command but got '%s'", word));
      }
      scan_.path.push_back(next);
      Element e;
      e.kind = Element::Kind::Command;
      e.command = next;
      scan_.elements.push_back(std::move(e));
      next_arg_ = 0;
      return;
    }
    if (next_arg_ >= current.args().size()) return Fail(fmt::sprintf("unexpected argument '%s'", word));
    const Arg* arg = current.args()[next_arg_].get();
    scan_.elements.push_back(Element{.kind = Element::Kind::Arg, .arg = arg, .value = word, .has_value = true});
    // A list argument keeps next_arg_ in place, so it takes every remaining word and arguments
    // declared after it are never reached.
    if (!arg->value().IsCumulative()) ++next_arg_;
  }

  const Application& app_;
  const std::vector<std::string>& words_;
  size_t pos_ = 0;
  size_t next_arg_ = 0;
  Scan scan_;
};

}  // namespace

// Aliases follow each command's name, so suggestions and completion offer both.
std::vector<std::string> VisibleCommandWords(const Command& at) {
  std::vector<std::string> words;
  for (const auto& c : at.commands()) {
    if (c->hidden()) continue;
    words.push_back(c->name());
    words.insert(words.end(), c->aliases().begin(), c->aliases().end());
  }
  return words;
}

Scan ScanWords(const Application& app, const std::vector<std::string>& words) {
  return Scanner(app, words).Run();
}

}  // namespace rz::cli::detail
