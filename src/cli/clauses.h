// Flags and positional arguments of the command-line parser: what a clause is
// called, how it is shown, and the field it writes its value into. A clause
// binds to exactly one field, owned by the caller, which must outlive parsing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/error.h"

namespace rz::cli {

class ParseContext;

// Pre-actions and actions. A returned error ends parsing with that error.
using ActionFn = std::function<rz::Error(ParseContext&)>;

// What a value completer is asked: the value typed so far, unquoted, and the
// flags given before it on the line (name and value, in line order), so that
// it can tell, say, which configuration folder the run would use.
struct CompletionRequest {
  std::string typed;
  std::vector<std::pair<std::string, std::string>> flag_values;
};
// Candidates for the whole value; those that do not start with the typed text
// are dropped. Runs while the user waits for the shell: quick and silent.
using CompleteFn = std::function<std::vector<std::string>(const CompletionRequest&)>;

enum class ValueKind { Unbound, Switch, Text, Integer, TextList };

// The field a clause writes into, and how text becomes its value.
class ValueTarget {
 public:
  void BindSwitch(bool* field) { target_ = field; }
  void BindText(std::string* field) { target_ = field; }
  void BindInteger(int64_t* field) { target_ = field; }
  void BindTextList(std::vector<std::string>* field) { target_ = field; }

  ValueKind kind() const;
  bool IsSwitch() const { return kind() == ValueKind::Switch; }
  bool IsCumulative() const { return kind() == ValueKind::TextList; }

  // Stores text (lists append). `what` names the clause in error messages.
  rz::Error Set(std::string_view text, std::string_view what) const;
  void SetSwitch(bool on) const;

 private:
  std::variant<std::monostate, bool*, std::string*, int64_t*, std::vector<std::string>*> target_;
};

// Shared by flags and arguments.
class Clause {
 public:
  Clause(std::string name, std::string help) : name_(std::move(name)), help_(std::move(help)) {}
  Clause(const Clause&) = delete;
  Clause& operator=(const Clause&) = delete;

  const std::string& name() const { return name_; }
  const std::string& help() const { return help_; }
  bool required() const { return required_; }
  bool hidden() const { return hidden_; }
  const std::optional<std::string>& default_value() const { return default_; }
  const ValueTarget& value() const { return value_; }
  const ActionFn& action() const { return action_; }
  const ActionFn& pre_action() const { return pre_action_; }
  const CompleteFn& completer() const { return completer_; }

 protected:
  std::string name_;
  std::string help_;
  bool required_ = false;
  bool hidden_ = false;
  std::optional<std::string> default_;
  ValueTarget value_;
  ActionFn action_;
  ActionFn pre_action_;
  CompleteFn completer_;
};

class Flag : public Clause {
 public:
  using Clause::Clause;

  Flag& Short(char letter) { short_ = letter; return *this; }
  Flag& Required() { required_ = true; return *this; }
  Flag& Hidden() { hidden_ = true; return *this; }
  Flag& Default(std::string text) { default_ = std::move(text); return *this; }
  Flag& PlaceHolder(std::string text) { placeholder_ = std::move(text); return *this; }
  // The value may be left out: the flag then takes its default. A following
  // word is taken as the value unless it starts with "-" or names a command
  // selectable at that point.
  Flag& OptionalValue() { optional_value_ = true; return *this; }
  Flag& Action(ActionFn fn) { action_ = std::move(fn); return *this; }
  Flag& PreAction(ActionFn fn) { pre_action_ = std::move(fn); return *this; }
  // Another name the flag answers to; usage and completion show only the first.
  Flag& Alias(std::string name) { aliases_.push_back(std::move(name)); return *this; }
  Flag& Complete(CompleteFn fn) { completer_ = std::move(fn); return *this; }
  // The values the flag takes, offered as they are.
  Flag& Values(std::vector<std::string> values);

  // A null field makes a switch whose presence only the parser sees.
  void Bool(bool* field) { value_.BindSwitch(field); }
  void String(std::string* field) { value_.BindText(field); }
  void Int(int64_t* field) { value_.BindInteger(field); }
  void Strings(std::vector<std::string>* field) { value_.BindTextList(field); }

  char short_letter() const { return short_; }
  bool optional_value() const { return optional_value_; }
  const std::vector<std::string>& aliases() const { return aliases_; }
  // "--name=PLACEHOLDER" style placeholder: given one, or the name upper-cased.
  std::string placeholder() const;

 private:
  char short_ = 0;
  bool optional_value_ = false;
  std::string placeholder_;
  std::vector<std::string> aliases_;
};

class Arg : public Clause {
 public:
  using Clause::Clause;

  Arg& Required() { required_ = true; return *this; }
  Arg& Default(std::string text) { default_ = std::move(text); return *this; }
  Arg& Action(ActionFn fn) { action_ = std::move(fn); return *this; }
  Arg& PreAction(ActionFn fn) { pre_action_ = std::move(fn); return *this; }
  Arg& Complete(CompleteFn fn) { completer_ = std::move(fn); return *this; }

  void String(std::string* field) { value_.BindText(field); }
  void Int(int64_t* field) { value_.BindInteger(field); }
  // Repeatable: takes every remaining word.
  void Strings(std::vector<std::string>* field) { value_.BindTextList(field); }
};

}  // namespace rz::cli
