// Usage text, long help and the man page of an application.
#include <algorithm>
#include <sstream>
#include <utility>

#include "cli/app.h"
#include "cli/scan.h"

namespace rz::cli {

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Help texts are kept as written: no re-wrapping, only the continuation lines
// are indented to the second column.
std::string TwoColumns(const Rows& rows, size_t indent, size_t width = 0) {
  for (const auto& [left, right] : rows) width = std::max(width, left.size());
  std::string out;
  const std::string pad(indent, ' ');
  for (const auto& [left, right] : rows) {
    out += pad + left;
    if (!right.empty()) {
      auto lines = SplitLines(right);
      out.append(width - left.size() + 2, ' ');
      out += lines[0];
      for (size_t i = 1; i < lines.size(); ++i) {
        out += '\n';
        if (!lines[i].empty()) out.append(indent + width + 2, ' ');
        out += lines[i];
      }
    }
    out += "\n";
  }
  return out;
}

std::string Indented(const std::string& text, size_t indent) {
  std::string out;
  for (const auto& line : SplitLines(text)) {
    if (!line.empty()) out.append(indent, ' ');
    out += line;
    out += '\n';
  }
  return out;
}

std::string FlagLeft(const Flag& f) {
  std::string left = f.short_letter() ? std::string("-") + f.short_letter() + ", " : "    ";
  left += "--";
  left += f.name();
  if (!f.value().IsSwitch()) {
    left += f.optional_value() ? "[=" : "=";
    left += f.placeholder();
    if (f.optional_value()) left += "]";
  }
  if (f.value().IsCumulative()) left += " ...";
  return left;
}

std::string ArgLeft(const Arg& a) {
  std::string left = "<" + a.name() + ">";
  if (a.value().IsCumulative()) left += "...";
  return a.required() ? left : "[" + left + "]";
}

// Required flags by name, "[<flags>]" for the rest, then the arguments.
std::string Summary(const Command& c) {
  std::string out;
  bool optional = false;
  for (const auto& f : c.flags()) {
    if (f->hidden()) continue;
    if (f->required()) {
      out += " --";
      out += f->name();
      if (!f->value().IsSwitch()) {
        out += "=";
        out += f->placeholder();
      }
    } else {
      optional = true;
    }
  }
  if (optional) out += " [<flags>]";
  for (const auto& a : c.args()) {
    out += ' ';
    out += ArgLeft(*a);
  }
  if (c.HasSubcommands()) out += " <command> [<args> ...]";
  return out;
}

std::string CommandLine(const Command& c) { return c.FullCommand() + Summary(c); }

std::string FlagSections(const std::vector<const Flag*>& flags, size_t indent) {
  Rows required, optional;
  size_t width = 0;
  for (const Flag* f : flags) {
    if (f->hidden()) continue;
    (f->required() ? required : optional).emplace_back(FlagLeft(*f), f->help());
    width = std::max(width, FlagLeft(*f).size());
  }
  // One width for both lists keeps them aligned with each other.
  const std::string pad(indent - 2, ' ');
  std::string out;
  if (!required.empty()) out += pad + "Required flags:\n" + TwoColumns(required, indent, width) + "\n";
  if (!optional.empty()) out += pad + "Optional flags:\n" + TwoColumns(optional, indent, width) + "\n";
  return out;
}

std::string ArgSection(const Command& c, size_t indent) {
  Rows rows;
  for (const auto& a : c.args()) rows.emplace_back(ArgLeft(*a), a->help());
  if (rows.empty()) return "";
  return std::string(indent - 2, ' ') + "Args:\n" + TwoColumns(rows, indent) + "\n";
}

std::string CommandEntry(const Command& c) { return "  " + CommandLine(c) + "\n" + Indented(c.help(), 4) + "\n"; }

void LongCommands(const Command& c, std::string& out) {
  for (const auto& sub : c.commands()) {
    if (sub->hidden()) continue;
    if (!sub->HasSubcommands()) {
      out += CommandEntry(*sub);
      std::vector<const Flag*> own;
      for (const auto& f : sub->flags()) own.push_back(f.get());
      out += FlagSections(own, 4);
      out += ArgSection(*sub, 4);
    }
    LongCommands(*sub, out);
  }
}

std::string RoffLine(const std::string& line) {
  std::string out;
  for (char ch : line) {
    if (ch == '\\') {
      out += "\\e";
    } else {
      out += ch;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// Texts of several lines are laid out by hand (examples, tables), so they are
// set without filling.
std::string RoffText(const std::string& text) {
  auto lines = SplitLines(text);
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  std::string out = lines.size() > 1 ? ".nf\n" : "";
  for (const auto& line : lines) out += line.empty() ? ".sp\n" : RoffLine(line) + "\n";
  if (lines.size() > 1) out += ".fi\n";
  return out;
}

std::string RoffDashes(const std::string& text) {
  std::string out;
  for (char ch : RoffLine(text)) {
    if (ch == '-') {
      out += "\\-";
    } else {
      out += ch;
    }
  }
  return out;
}

std::string RoffFlags(const std::vector<const Flag*>& flags) {
  std::string out;
  for (const Flag* f : flags) {
    if (f->hidden()) continue;
    out += ".TP\n\\fB" + RoffDashes(FlagLeft(*f).substr(f->short_letter() ? 0 : 4)) + "\\fR\n" + RoffText(f->help());
  }
  return out;
}

void RoffCommands(const Command& c, std::string& out) {
  for (const auto& sub : c.commands()) {
    if (sub->hidden()) continue;
    if (!sub->HasSubcommands()) {
      out += ".SS \"" + RoffLine(CommandLine(*sub)) + "\"\n" + RoffText(sub->help());
      for (const auto& a : sub->args()) out += ".TP\n\\fI" + RoffLine(ArgLeft(*a)) + "\\fR\n" + RoffText(a->help());
      std::vector<const Flag*> own;
      for (const auto& f : sub->flags()) own.push_back(f.get());
      out += RoffFlags(own);
    }
    RoffCommands(*sub, out);
  }
}

}  // namespace

std::string Application::Usage(const std::vector<const Command*>& path) const {
  const Command& ctx = path.empty() ? static_cast<const Command&>(*this) : *path.back();
  std::string out = "usage: " + name();
  if (!path.empty()) {
    out += ' ';
    out += ctx.FullCommand();
  }
  out += Summary(ctx) + "\n\n";
  if (!ctx.help().empty()) out += ctx.help() + "\n\n";
  out += FlagSections(detail::FlagsInScope(*this, path), 2);
  out += ArgSection(ctx, 2);
  std::string entries;
  for (const auto& sub : ctx.commands()) {
    if (!sub->hidden()) entries += CommandEntry(*sub);
  }
  if (!entries.empty()) out += (path.empty() ? "Commands:\n" : "Subcommands:\n") + entries;
  return out;
}

std::string Application::LongHelp() const {
  std::string out = "usage: " + name() + Summary(*this) + "\n\n";
  if (!help().empty()) out += help() + "\n\n";
  out += FlagSections(detail::FlagsInScope(*this, {}), 2);
  std::string commands;
  LongCommands(*this, commands);
  if (!commands.empty()) out += "Commands:\n" + commands;
  return out;
}

std::string Application::ManPage() const {
  std::string out;
  out += ".TH \"" + RoffLine(name()) + "\" 1 \"\" \"\" \"" + RoffLine(name()) + "\"\n";
  // Long unbroken words (CJK texts, examples) are set ragged rather than stretched.
  out += ".ad l\n.nh\n";
  out += ".SH \"NAME\"\n" + RoffLine(name()) + " \\- " + RoffLine(SplitLines(help())[0]) + "\n";
  out += ".SH \"SYNOPSIS\"\n.B " + RoffLine(name()) + "\n" + RoffLine(Summary(*this).substr(1)) + "\n";
  out += ".SH \"DESCRIPTION\"\n" + RoffText(help());
  out += ".SH \"OPTIONS\"\n" + RoffFlags(detail::FlagsInScope(*this, {}));
  std::string commands;
  RoffCommands(*this, commands);
  if (!commands.empty()) out += ".SH \"COMMANDS\"\n" + commands;
  return out;
}

}  // namespace rz::cli
