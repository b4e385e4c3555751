// Usage text, long help and the man page of an application.
#include <algorithm>
#include <sstream>
#include <utility>

#include "cli/app.h"
#include "cli/scan.h"
#include "cli/wrap.h"

namespace rz::cli {

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Always returns at least one line, so callers may index [0]: "" gives {""} and "a\nb\n" gives
// {"a", "b", ""}. When no newline is left, npos minus start is still large enough for substr to
// take the rest.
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

// Below this many columns beside the names, help texts go under them instead.
constexpr size_t kMinTextColumns = 24;

// Help texts keep their words and their own line breaks; only lines that would
// pass the display width are broken, continuing under the second column.
std::string TwoColumns(const Rows& rows, size_t indent, size_t display, size_t width = 0) {
  // width starts at the caller's value, so FlagSections can make two lists share one name column.
  for (const auto& [left, right] : rows) width = std::max(width, left.size());
  // Example: indent 2 and a widest name of 20 give textColumn 24. On a 40-column display, 24 + 24
  // > 40, so the help goes below.
  const size_t textColumn = indent + width + 2;
  const bool below = textColumn + kMinTextColumns > display;
  std::string out;
  const std::string pad(indent, ' ');
  for (const auto& [left, right] : rows) {
    out += pad + left;
    if (!right.empty()) {
      if (below) {
        out += '\n';
        // WrapText indents only the lines after the first, so the first is padded here to indent +
        // 8, except when it is empty, so that it stays blank.
        if (!SplitLines(right)[0].empty()) out.append(indent + 8, ' ');
        out += WrapText(right, indent + 8, indent + 8, display);
      } else {
        // Pads the name to the shared width plus two blanks. WrapText is told the text starts at
        // textColumn, so continuation lines align under it.
        out.append(width - left.size() + 2, ' ');
        out += WrapText(right, textColumn, textColumn, display);
      }
    }
    // Every row ends with a newline, even one without help.
    out += "\n";
  }
  return out;
}

std::string Indented(const std::string& text, size_t indent, size_t display) {
  std::string out;
  // Pads the first line by hand, since WrapText indents only later lines; an empty first line gets
  // no padding.
  if (!SplitLines(text)[0].empty()) out.append(indent, ' ');
  return out + WrapText(text, indent, indent, display) + "\n";
}

// A usage line continues under its first argument, or under the command when
// that would leave too little room.
std::string UsageLine(const std::string& head, const std::string& summary, size_t display) {
  // Example: "usage: rirazo" is 13 characters, so on 80 columns the hang is 14, under the
  // summary's first word after its leading blank. A head longer than half the display hangs at 7,
  // the width of the "usage: " that both callers put first.
  const size_t hang = head.size() + 1 <= display / 2 ? head.size() + 1 : 7;
  return WrapText(head + summary, 0, hang, display);
}

std::string FlagLeft(const Flag& f) {
  // Four blanks stand in for "-x, " so long names line up. Values appear as "=PH", as "[=PH]" when
  // optional, and repeatable flags add " ...".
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
  // Example: an optional repeatable argument named src shows as "[<src>...]".
  return a.required() ? left : "[" + left + "]";
}

// Required flags by name, "[<flags>]" for the rest, then the arguments.
std::string Summary(const Command& c) {
  std::string out;
  // Hidden flags are skipped. All visible optional flags collapse into one "[<flags>]", placed
  // after the required ones whatever their order.
  bool optional = false;
  for (const auto& f : c.flags()) {
    if (f->hidden()) continue;
    if (f->required()) {
      // Each piece starts with a blank, which ManPage strips from the front with substr(1).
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
  // The subcommand placeholder always comes last, after the arguments.
  if (c.HasSubcommands()) out += " <command> [<args> ...]";
  return out;
}

std::string CommandLine(const Command& c) { return c.FullCommand() + Summary(c); }

std::string FlagSections(const std::vector<const Flag*>& flags, size_t indent, size_t display) {
  // Hidden flags are left out of both lists.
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
  // A list with no entries adds nothing, and each list that is present is followed by an empty
  // line.
  if (!required.empty()) out += pad + "Required flags:\n" + TwoColumns(required, indent, display, width) + "\n";
  if (!optional.empty()) out += pad + "Optional flags:\n" + TwoColumns(optional, indent, display, width) + "\n";
  return out;
}

std::string ArgSection(const Command& c, size_t indent, size_t display) {
  Rows rows;
  for (const auto& a : c.args()) rows.emplace_back(ArgLeft(*a), a->help());
  // A command without arguments adds no section at all, not even its heading.
  if (rows.empty()) return "";
  return std::string(indent - 2, ' ') + "Args:\n" + TwoColumns(rows, indent, display) + "\n";
}

std::string CommandEntry(const Command& c, size_t display) {
  // The command line sits at column 2 and continues at 6, the help sits at 4, and an empty line
  // follows.
  return "  " + WrapText(CommandLine(c), 2, 6, display) + "\n" + Indented(c.help(), 4, display) + "\n";
}

void LongCommands(const Command& c, size_t display, std::string& out) {
  // Walks the tree depth first. Only leaf commands get an entry, showing their own flags and
  // arguments. A group gets no entry, but its children are visited, and a hidden command hides its
  // whole subtree.
  for (const auto& sub : c.commands()) {
    if (sub->hidden()) continue;
    if (!sub->HasSubcommands()) {
      out += CommandEntry(*sub, display);
      std::vector<const Flag*> own;
      for (const auto& f : sub->flags()) own.push_back(f.get());
      out += FlagSections(own, 4, display);
      out += ArgSection(*sub, 4, display);
    }
    LongCommands(*sub, display, out);
  }
}

std::string RoffLine(const std::string& line) {
  std::string out;
  for (char ch : line) {
    // A backslash becomes \e so roff prints it instead of reading an escape.
    if (ch == '\\') {
      out += "\\e";
    } else {
      out += ch;
    }
  }
  // A line starting with '.' or '\'' would be read as a roff request; the zero-width \& in front
  // makes it text.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  // Chinese help has no blanks to break at; \: lets groff break where help does.
  return MarkWideBreaks(out, "\\:");
}

// Texts of several lines are laid out by hand (examples, tables): each line
// starts a line of its own, and only one too long for the page is broken.
std::string RoffText(const std::string& text) {
  auto lines = SplitLines(text);
  // A trailing newline would leave an empty last line, which would add a stray .sp, so it is
  // dropped.
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) {
      out += ".sp\n";
      continue;
    }
    // Example: "a\nb\n\nc" gives "a", ".br", "b", ".sp", "c", each on its own line: consecutive
    // lines get a .br, and empty lines become .sp.
    if (i > 0 && !lines[i - 1].empty()) out += ".br\n";
    out += RoffLine(lines[i]) + "\n";
  }
  return out;
}

std::string RoffDashes(const std::string& text) {
  std::string out;
  for (char ch : RoffLine(text)) {
    // Each hyphen becomes \-, a minus sign, after RoffLine has escaped the text.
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
    // substr(4) drops the four blanks that FlagLeft puts before a flag with no short letter. The
    // bold name is the .TP tag, with the help below it.
    out += ".TP\n\\fB" + RoffDashes(FlagLeft(*f).substr(f->short_letter() ? 0 : 4)) + "\\fR\n" + RoffText(f->help());
  }
  return out;
}

void RoffCommands(const Command& c, std::string& out) {
  // Takes the same depth-first, leaf-only walk as LongCommands: a .SS per leaf, then each argument
  // as an italic tag, then the leaf's own flags.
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
  // An empty path means the application itself, as a Command, is the context.
  const Command& ctx = path.empty() ? static_cast<const Command&>(*this) : *path.back();
  std::string head = "usage: " + name();
  if (!path.empty()) {
    head += ' ';
    head += ctx.FullCommand();
  }
  std::string out = UsageLine(head, Summary(ctx), width_) + "\n\n";
  if (!ctx.help().empty()) out += WrapText(ctx.help(), 0, 0, width_) + "\n\n";
  // Flags come from FlagsInScope for the path, while arguments and subcommands come from the
  // context command alone.
  out += FlagSections(detail::FlagsInScope(*this, path), 2, width_);
  out += ArgSection(ctx, 2, width_);
  std::string entries;
  for (const auto& sub : ctx.commands()) {
    // Only direct, visible subcommands are listed. The heading reads "Commands" at the top level
    // and "Subcommands" below it.
    if (!sub->hidden()) entries += CommandEntry(*sub, width_);
  }
  if (!entries.empty()) out += (path.empty() ? "Commands:\n" : "Subcommands:\n") + entries;
  return out;
}

std::string Application::LongHelp() const {
  std::string out = UsageLine("usage: " + name(), Summary(*this), width_) + "\n\n";
  if (!help().empty()) out += WrapText(help(), 0, 0, width_) + "\n\n";
  // Lists the top-level flags once, then every leaf command in the tree through LongCommands.
  out += FlagSections(detail::FlagsInScope(*this, {}), 2, width_);
  std::string commands;
  LongCommands(*this, width_, commands);
  if (!commands.empty()) out += "Commands:\n" + commands;
  return out;
}

std::string Application::ManPage() const {
  std::string out;
  // The title and the footer are the application name, in manual section 1.
  out += ".TH \"" + RoffLine(name()) + "\" 1 \"\" \"\" \"" + RoffLine(name()) + "\"\n";
  // Long unbroken words (CJK texts, examples) are set ragged rather than stretched.
  out += ".ad l\n.nh\n";
  // NAME uses only the first line of the help.
  out += ".SH \"NAME\"\n" + RoffLine(name()) + " \\- " + RoffLine(SplitLines(help())[0]) + "\n";
  // The synopsis gets one line for the application, then one line for each visible direct
  // subcommand.
  out += ".SH \"SYNOPSIS\"\n.B " + RoffLine(name()) + "\n" + RoffDashes(Summary(*this).substr(1)) + "\n";
  for (const auto& sub : commands()) {
    if (sub->hidden()) continue;
    out += ".br\n.B " + RoffLine(name()) + "\n" + RoffDashes(CommandLine(*sub)) + "\n";
  }
  out += ".SH \"DESCRIPTION\"\n" + RoffText(help());
  for (const auto& [title, body] : man_sections_) {
    // DESCRIPTION bodies from the added sections join the generated description as further
    // paragraphs, unescaped.
    if (title == "DESCRIPTION") out += ".PP\n" + body;
  }
  out += ".SH \"OPTIONS\"\n" + RoffFlags(detail::FlagsInScope(*this, {}));
  std::string commands;
  RoffCommands(*this, commands);
  if (!commands.empty()) out += ".SH \"COMMANDS\"\n" + commands;
  for (const auto& [title, body] : man_sections_) {
    // The other added sections follow COMMANDS. Their titles are escaped, but their bodies are raw
    // roff.
    if (title != "DESCRIPTION") out += ".SH \"" + RoffLine(title) + "\"\n" + body;
  }
  return out;
}

}  // namespace rz::cli
