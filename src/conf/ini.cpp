/*
 * Parses the INI text of the configuration files into bound sections, and renders values and
 * headers back in a form the parser reads the same way. Parse splits the text into lines and walks
 * them once. A header selects the Binding whose open() yields the key slots for the following
 * lines, and each variable writes its value through a slot's pointer. The first fault stops the
 * parse with a 1-based line number. The file helpers read a whole file and write one, writing only
 * into a regular file.
 */
#include "conf/ini.h"

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/platform.h"

namespace rz::conf::ini {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsNameChar(char c) { return IsLetter(c) || (c >= '0' && c <= '9') || c == '-'; }
bool IsCommentStart(char c) { return c == ';' || c == '#'; }

// Names match regardless of ASCII letter case, so "ak" finds the key "Ak"; all other bytes must be
// equal.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Physical lines without their line ends; a CR before the LF is part of the
// line end, so files edited on Windows read the same.
std::vector<std::string_view> SplitLines(std::string_view content) {
  std::vector<std::string_view> lines;
  // Empty content gives no lines. A final line end adds no empty line after it: "a\n" gives only
  // "a", while "a\n\nb" gives "a", "" and "b".
  while (!content.empty()) {
    size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return lines;
}

class Parser {
 public:
  Parser(std::string_view content, const std::vector<Binding>& sections, Echo echo)
      : lines_(SplitLines(content)), sections_(sections), echo_(echo) {}

  Error Run() {
    // line_ is a member because Value may advance it over continuation lines; the loop's increment
    // then steps past the last line consumed.
    for (line_ = 0; line_ < lines_.size(); ++line_) {
      std::string_view text = lines_[line_];
      size_t pos = SkipBlanks(text, 0);
      // Blank lines, and lines whose first non-blank is ; or #, are skipped. Every other line is
      // either a header or a variable.
      if (pos == text.size() || IsCommentStart(text[pos])) continue;
      Error err = text[pos] == '[' ? Header(text, pos) : Variable(text, pos);
      if (err) return err;
    }
    return {};
  }

 private:
  static size_t SkipBlanks(std::string_view text, size_t pos) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    return pos;
  }

  Error Fail(size_t line, const std::string& what) const {
    return Error::Message(fmt::format("line {}: {}", line + 1, what));
  }
  Error Fail(const std::string& what) const { return Fail(line_, what); }

  // `quoting` names what was read from the text; `plain` says the same
  // without it, for files that may hold a secret.
  Error FailQuoting(const std::string& quoting, const std::string& plain) const {
    return Fail(echo_ == Echo::Nothing ? plain : quoting);
  }

  // A name must start with a letter. Otherwise pos stays where it was and the empty result is
  // reported by the caller.
  static std::string_view Name(std::string_view text, size_t& pos) {
    size_t start = pos;
    if (pos < text.size() && IsLetter(text[pos])) {
      while (pos < text.size() && IsNameChar(text[pos])) ++pos;
    }
    return text.substr(start, pos - start);
  }

  // [name] or [name "sub"], blanks allowed between the parts, then an
  // optional comment.
  Error Header(std::string_view text, size_t pos) {
    pos = SkipBlanks(text, pos + 1);
    std::string_view name = Name(text, pos);
    if (name.empty()) return Fail("a section name must begin with a letter and hold only letters, digits and \"-\"");
    pos = SkipBlanks(text, pos);
    std::string sub;
    bool has_sub = false;
    if (pos < text.size() && text[pos] == '"') {
      has_sub = true;
      for (++pos;; ++pos) {
        if (pos >= text.size()) return Fail("subsection name has no closing double quote");
        char c = text[pos];
        if (c == '"') break;
        if (c == '\\') {
          if (pos + 1 >= text.size() || (text[pos + 1] != '"' && text[pos + 1] != '\\')) {
            return Fail("in a subsection name a backslash may only escape a double quote or a backslash");
          }
          c = text[++pos];
        }
        sub.push_back(c);
      }
      ++pos;
      if (sub.empty()) return Fail("empty subsection name");
      pos = SkipBlanks(text, pos);
    }
    if (pos >= text.size() || text[pos] != ']') return Fail("section header has no closing \"]\"");
    pos = SkipBlanks(text, pos + 1);
    if (pos < text.size() && !IsCommentStart(text[pos])) return Fail("unexpected text after the section header");

    const Binding* section = nullptr;
    // Every candidate is checked, so when two bindings share a name in any letter case, the last
    // one wins.
    for (const auto& candidate : sections_) {
      if (SameName(candidate.name, name)) section = &candidate;
    }
    if (!section) return FailQuoting(fmt::format("unknown section \"{}\"", name), "unknown section");
    // A map section needs a subsection and a plain section must have none: with the map section
    // Domains, a bare [Domains] is refused.
    if (section->is_map && !has_sub) return Fail(fmt::format("section \"{}\" needs a subsection name", section->name));
    if (!section->is_map && has_sub) return Fail(fmt::format("section \"{}\" takes no subsection", section->name));
    section_ = section;
    // Opening a map section creates its entry for sub even when no variable follows. A repeated
    // header reopens the same object, so later values overwrite earlier ones. The slots stay in
    // effect until the next header.
    keys_ = section->open(sub);
    return {};
  }

  Error Variable(std::string_view text, size_t pos) {
    std::string_view name = Name(text, pos);
    if (name.empty()) return Fail("a variable name must begin with a letter and hold only letters, digits and \"-\"");
    if (!section_) {
      return FailQuoting(fmt::format("variable \"{}\" comes before the first section header", name),
                         "a variable comes before the first section header");
    }
    pos = SkipBlanks(text, pos);
    if (pos >= text.size() || IsCommentStart(text[pos])) {
      return FailQuoting(fmt::format("variable \"{}\" has no \"=\"", name), "a variable has no \"=\"");
    }
    if (text[pos] != '=') {
      return FailQuoting(fmt::format("unexpected character after variable \"{}\"", name),
                         "unexpected character after a variable name");
    }
    // As with sections, the last key whose name matches decides.
    std::string* target = nullptr;
    for (const auto& key : keys_) {
      if (SameName(key.name, name)) target = key.text;
    }
    if (!target) {
      return FailQuoting(fmt::format("unknown variable \"{}\" in section \"{}\"", name, section_->name),
                         fmt::format("unknown variable in section \"{}\"", section_->name));
    }
    // A failing value leaves the target unchanged. Otherwise the value replaces what the key held,
    // so a key given twice keeps its last value.
    auto value = Value(pos + 1);
    if (!value) return value.error();
    *target = std::move(*value);
    return {};
  }

  // From after "=" to the end of the line or a comment outside quotes; may
  // run on over continuation lines, advancing line_.
  Result<std::string> Value(size_t pos) {
    std::string_view text = lines_[line_];
    pos = SkipBlanks(text, pos);
    std::string value;
    // keep is the length to retain. Each quoted character or unquoted non-blank moves it to the
    // end, and so does opening a quote. Trailing unquoted blanks are therefore cut while quoted
    // ones stay: `a b  ` gives "a b", and `" x "` gives " x ".
    size_t keep = 0;  // value[keep..] are unquoted blanks, dropped if nothing follows
    bool quoted = false;
    for (;; ++pos) {
      if (pos >= text.size()) {
        if (quoted) return std::unexpected(Fail("quoted value has no closing double quote"));
        break;
      }
      char c = text[pos];
      if (quoted) {
        if (c == '"') {
          quoted = false;
          continue;
        }
        if (c == '\\') {
          // A backslash at the very end of a quoted line sees '\0' and is refused, so a quoted
          // part never runs on to the next line.
          char next = pos + 1 < text.size() ? text[pos + 1] : '\0';
          switch (next) {
            case '"': c = '"'; break;
            case '\\': c = '\\'; break;
            case 'n': c = '\n'; break;
            case 't': c = '\t'; break;
            default:
              return std::unexpected(Fail("in a quoted value a backslash may only escape \", \\, n or t"));
          }
          ++pos;
        }
        value.push_back(c);
        keep = value.size();
        continue;
      }
      // A comment sign ends the value only outside quotes; inside quotes ; and # are ordinary
      // characters.
      if (IsCommentStart(c)) break;
      if (c == '"') {
        quoted = true;
        keep = value.size();
        continue;
      }
      // Outside quotes a backslash only marks a continuation; anywhere but the last position it is
      // an error.
      if (c == '\\') {
        if (pos + 1 != text.size()) {
          return std::unexpected(Fail("outside quotes a backslash must be the last character of the line"));
        }
        // Line continuation: the value goes on with the next line as it stands.
        if (line_ + 1 >= lines_.size()) break;
        text = lines_[++line_];
        // Wraps to the largest size_t so that the loop's ++pos brings it to 0 on the new line.
        // Unlike the blanks after "=", that line's leading blanks are kept.
        pos = static_cast<size_t>(-1);
        continue;
      }
      value.push_back(c);
      if (!IsBlank(c)) keep = value.size();
    }
    value.resize(keep);
    return value;
  }

  // lines_ views the caller's content and sections_ refers to the caller's bindings. Both must
  // outlive the Parser, which Parse ensures by using it within one call.
  std::vector<std::string_view> lines_;
  const std::vector<Binding>& sections_;
  Echo echo_;
  size_t line_ = 0;
  // Null until the first header, which is how a variable before any header is detected.
  const Binding* section_ = nullptr;
  std::vector<Slot> keys_;
};

// Closes the descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) platform::CloseFile(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor over so the destructor will not close it again; WriteWholeFile closes it
  // itself to check the result.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

Error Parse(std::string_view content, const std::vector<Binding>& sections, Echo echo) {
  return Parser(content, sections, echo).Run();
}

std::string QuoteValue(std::string_view value) {
  bool plain = value.empty() || (!IsBlank(value.front()) && !IsBlank(value.back()));
  for (char c : value) {
    if (c == ';' || c == '#' || c == '"' || c == '\\' || c == '\n' || c == '\t' || c == '\r') plain = false;
  }
  if (plain) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

Result<std::string> MapSectionHeader(std::string_view name, std::string_view sub) {
  // Empty names and names with line breaks are refused because the reader rejects an empty
  // subsection and reads one line at a time, so it could not give them back.
  if (sub.empty()) return std::unexpected(Error::Message(fmt::format("section \"{}\" has an entry with an empty name", name)));
  std::string out = fmt::format("[{} \"", name);
  for (char c : sub) {
    if (c == '\n' || c == '\r') {
      return std::unexpected(Error::Message(fmt::format("section \"{}\" has an entry whose name holds a line break", name)));
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += "\"]";
  return out;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  auto opened = platform::OpenFile(path, platform::kOpenRead);
  if (!opened) return std::unexpected(Error::FromErrno("open", path, opened.error()));
  Fd fd(*opened);
  std::string content;
  char buf[8192];
  // Reads until a zero-length read; a read error discards what was read so far.
  for (;;) {
    auto n = platform::Read(fd.get(), buf, sizeof buf);
    if (!n) return std::unexpected(Error::FromErrno("read", path, n.error()));
    if (*n == 0) break;
    content.append(buf, *n);
  }
  return content;
}

Error WriteWholeFile(const std::string& path, std::string_view content, FileAccess access) {
  // 0600 for owner-only files, 0666 for shared ones; the mode matters only when the open creates
  // the file.
  const unsigned mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
  // Only a regular file takes the content: a FIFO in its place would hold the
  // open until a reader came, and hand the reader a secret. Looked at before
  // and after opening, without waiting, so a FIFO swapped in between cannot block.
  const Error not_regular = Error::FileSystem("open " + path + ": not a regular file");
  // A missing path passes this check because st is then empty, so the open below can create the
  // file.
  if (auto st = platform::StatusOf(path, platform::Follow::Links); st && st->type != platform::FileType::Regular) {
    return not_regular;
  }
  auto opened = platform::OpenFile(path, platform::kOpenWrite | platform::kOpenCreate | platform::kOpenNonBlock, mode);
  if (!opened) return Error::FromErrno("open", path, opened.error());
  Fd fd(*opened);
  auto st = platform::StatusOfOpen(fd.get());
  if (!st) return Error::FromErrno("open", path, st.error());
  if (st->type != platform::FileType::Regular) return not_regular;
  // Truncating after the check, not at open, leaves anything that is not a regular file untouched.
  // From here on, an error returns with the file emptied or partly written.
  if (std::string err = platform::TruncateFile(fd.get(), 0); !err.empty()) return Error::FileSystem(path + ": " + err);
  // The mode given to open applies only to a new file; an older one may be
  // readable by others.
  if (access == FileAccess::OwnerOnly) {
    if (const int err = platform::RestrictToOwner(fd.get()); err != 0) return Error::FromErrno("chmod", path, err);
  }
  if (const int err = platform::WriteAll(fd.get(), content.data(), content.size()); err != 0) {
    return Error::FromErrno("write", path, err);
  }
  // The close result is checked separately, because a write error can surface only at close.
  if (const int err = platform::CloseFile(fd.release()); err != 0) return Error::FromErrno("close", path, err);
  return {};
}

}  // namespace rz::conf::ini
