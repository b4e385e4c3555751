// Shell completion: candidates for the word being typed, and the bash and zsh
// scripts that ask the program for them.
#include <algorithm>
#include <cctype>

#include "cli/app.h"
#include "cli/scan.h"

namespace rz::cli {

namespace {

// The flag that word, as the last complete word, names when it still waits for
// its value; null otherwise.
const Flag* AwaitingFlag(const Application& app, const std::vector<const Command*>& path, const std::string& word) {
  auto flags = detail::FlagsInScope(app, path);
  const Flag* flag = nullptr;
  if (word.starts_with("--") && word.find('=') == std::string::npos) {
    for (const Flag* f : flags) {
      if ("--" + f->name() == word || std::ranges::find(f->aliases(), word.substr(2)) != f->aliases().end()) flag = f;
    }
  } else if (word.size() == 2 && word[0] == '-') {
    for (const Flag* f : flags) {
      if (f->short_letter() == word[1]) flag = f;
    }
  }
  if (flag == nullptr || flag->value().IsSwitch() || flag->optional_value()) return nullptr;
  return flag;
}

std::string FunctionName(const std::string& app) {
  std::string out = "_";
  for (char c : app) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

// The clause's own candidates for a value typed so far, each with lead in front.
std::vector<std::string> ValueCandidates(const Clause& clause, const detail::Scan& scan, const std::string& typed,
                                         const std::string& lead = "") {
  if (!clause.completer()) return {};
  CompletionRequest request{.typed = typed, .flag_values = {}};
  for (const auto& e : scan.elements) {
    if (e.kind == detail::Element::Kind::Flag && e.has_value) request.flag_values.emplace_back(e.flag->name(), e.value);
  }
  std::vector<std::string> out;
  for (auto& candidate : clause.completer()(request)) {
    if (candidate.starts_with(typed)) out.push_back(lead + candidate);
  }
  return out;
}

}  // namespace

namespace detail {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ShellUnquote(std::string_view word) {
  std::string out;
  size_t i = 0;
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  while (i < word.size()) {
    const char c = word[i++];
    if (c == '\\') {
      if (i < word.size() && word[i] != '\n') out += word[i];
      ++i;
    } else if (c == '\'') {
      const size_t close = word.find('\'', i);
      out += word.substr(i, close == std::string_view::npos ? std::string_view::npos : close - i);
      i = close == std::string_view::npos ? word.size() : close + 1;
    } else if (c == '"') {
      while (i < word.size() && word[i] != '"') {
        // Inside double quotes a backslash escapes only these.
        const bool escape = word[i] == '\\' && i + 1 < word.size() && std::string_view("$`\"\\\n").contains(word[i + 1]);
        if (escape) {
          if (word[i + 1] != '\n') out += word[i + 1];
          i += 2;
        } else {
          out += word[i++];
        }
      }
      ++i;
    } else if (c == '$' && i < word.size() && word[i] == '\'') {
      // $'...', as printf %q writes names with control characters.
      ++i;
      while (i < word.size() && word[i] != '\'') {
        if (word[i] != '\\' || i + 1 >= word.size()) {
          out += word[i++];
          continue;
        }
        const char e = word[i + 1];
        i += 2;
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case 'e': case 'E': out += '\x1b'; break;
          case 'x': {
            int value = 0;
            for (int digits = 0; digits < 2 && i < word.size(); ++digits, ++i) {
              const int digit = HexDigit(word[i]);
              if (digit < 0) break;
              value = value * 16 + digit;
            }
            out += static_cast<char>(value);
            break;
          }
          default:
            if (octal(e)) {
              int value = e - '0', digits = 1;
              while (digits < 3 && i < word.size() && octal(word[i])) {
                value = value * 8 + (word[i++] - '0');
                ++digits;
              }
              out += static_cast<char>(value);
            } else {
              out += e;
            }
        }
      }
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace detail

std::vector<std::string> Application::Completions(const std::vector<std::string>& words) const {
  const std::string current = words.empty() ? "" : words.back();
  std::vector<std::string> before(words.begin(), words.empty() ? words.end() : words.end() - 1);
  if (!before.empty()) {
    detail::Scan up_to_flag = detail::ScanWords(*this, {before.begin(), before.end() - 1});
    if (const Flag* flag = AwaitingFlag(*this, up_to_flag.path, before.back())) {
      return ValueCandidates(*flag, up_to_flag, current);
    }
  }
  detail::Scan scan = detail::ScanWords(*this, before);

  std::vector<std::string> candidates;
  auto offer = [&](const std::string& word) {
    if (word.starts_with(current)) candidates.push_back(word);
  };
  if (current.starts_with("--") && current.find('=') != std::string::npos) {
    const std::string lead = current.substr(0, current.find('=') + 1);
    if (const Flag* flag = AwaitingFlag(*this, scan.path, lead.substr(0, lead.size() - 1))) {
      return ValueCandidates(*flag, scan, current.substr(lead.size()), lead);
    }
    return {};
  }
  if (current.starts_with("-")) {
    for (const Flag* f : detail::FlagsInScope(*this, scan.path)) {
      if (f->hidden()) continue;
      offer("--" + f->name());
      if (f->short_letter() != 0) offer(std::string("-") + f->short_letter());
    }
    return candidates;
  }
  const Command& at = scan.path.empty() ? static_cast<const Command&>(*this) : *scan.path.back();
  if (!at.HasSubcommands()) {
    // The positional argument this word would fill.
    size_t filled = 0;
    for (const auto& e : scan.elements) {
      if (e.kind == detail::Element::Kind::Arg) ++filled;
    }
    const auto& args = at.args();
    if (args.empty()) return {};
    const Arg* arg = filled < args.size() ? args[filled].get() : nullptr;
    if (arg == nullptr && args.back()->value().IsCumulative()) arg = args.back().get();
    return arg == nullptr ? std::vector<std::string>{} : ValueCandidates(*arg, scan, current);
  }
  // Aliases are offered too: a user who types the alias expects it completed.
  for (const auto& word : detail::VisibleCommandWords(at)) offer(word);
  return candidates;
}

std::string Application::BashCompletionScript() const {
  const std::string fn = FunctionName(name());
  // bash cuts a word at the characters of COMP_WORDBREAKS ("mox:/b/k" into
  // "mox", ":", "/b/k"; "--flag=v" likewise): pieces with no blank between
  // them are joined again, the program answers for the whole word, and readline
  // gets each candidate quoted, without what comes before the piece it
  // replaces. In a quote left open readline replaces what follows the quote
  // and closes it, so there the candidate is quoted the way of that quote.
  // After a ":" readline's own file names would complete the piece alone, so
  // there it offers none.
  return fn + "_bash_autocomplete() {\n"
         "    local IFS=$'\\n'\n"
         "    local -a words=() found=()\n"
         "    local i piece gap pos=0\n"
         "    for (( i = 0; i <= COMP_CWORD; i++ )); do\n"
         "        piece=${COMP_WORDS[i]}\n"
         "        gap=${COMP_LINE:pos}\n"
         "        gap=${gap%%[![:space:]]*}\n"
         "        if (( i > 1 && ${#gap} == 0 )); then\n"
         "            words[${#words[@]}-1]+=$piece\n"
         "        else\n"
         "            words+=(\"$piece\")\n"
         "        fi\n"
         "        (( pos += ${#gap} + ${#piece} ))\n"
         "    done\n"
         "    local cur=${words[${#words[@]}-1]} tail=${COMP_WORDS[COMP_CWORD]}\n"
         "    [[ $tail == [:=] ]] && tail=\n"
         "    local lead=${cur:0:${#cur}-${#tail}} candidate quoted\n"
         "    mapfile -t found < <(\"${COMP_WORDS[0]}\" --completion-bash \"${words[@]:1}\" 2>/dev/null)\n"
         "    COMPREPLY=()\n"
         "    # A quote at the start of the piece that is still open when the word ends.\n"
         "    local open= k ch\n"
         "    for (( k = 0; k < ${#tail}; k++ )); do\n"
         "        ch=${tail:k:1}\n"
         "        if [[ -n $open ]]; then\n"
         "            if [[ $ch == \"$open\" ]]; then\n"
         "                open=\n"
         "            elif [[ $open == \\\" && $ch == \\\\ ]]; then\n"
         "                (( k++ ))\n"
         "            fi\n"
         "        elif [[ $ch == \\\\ ]]; then\n"
         "            (( k++ ))\n"
         "        elif [[ $ch == [\\'\\\"] ]]; then\n"
         "            (( k == 0 )) || break\n"
         "            open=$ch\n"
         "        fi\n"
         "    done\n"
         "    for candidate in \"${found[@]}\"; do\n"
         "        case $open in\n"
         "            \\'|\\\")\n"
         "                [[ $candidate == \"$lead\"* ]] || continue\n"
         "                quoted=${candidate:${#lead}}\n"
         "                if [[ $open == \\' ]]; then\n"
         "                    quoted=${quoted//\\'/\\'\\\\\\'\\'}\n"
         "                else\n"
         "                    quoted=${quoted//\\\\/\\\\\\\\}\n"
         "                    quoted=${quoted//\\\"/\\\\\\\"}\n"
         "                    quoted=${quoted//\\$/\\\\\\$}\n"
         "                    quoted=${quoted//\\`/\\\\\\`}\n"
         "                fi\n"
         "                COMPREPLY+=(\"$quoted\")\n"
         "                ;;\n"
         "            *)\n"
         "                printf -v quoted '%q' \"$candidate\"\n"
         "                [[ $quoted == \"$lead\"* ]] && COMPREPLY+=(\"${quoted:${#lead}}\")\n"
         "                ;;\n"
         "        esac\n"
         "    done\n"
         "    if (( ${#COMPREPLY[@]} == 1 )) && [[ ${COMPREPLY[0]} == */ ]]; then\n"
         "        compopt -o nospace 2>/dev/null\n"
         "    fi\n"
         "    [[ $lead == *:* ]] && compopt +o default 2>/dev/null\n"
         "    return 0\n"
         "}\n"
         "complete -F " + fn + "_bash_autocomplete -o default " + name() + "\n";
}

std::string Application::ZshCompletionScript() const {
  const std::string fn = FunctionName(name());
  // compadd quotes what it inserts; a folder ("mox:/b/dir/") is followed by
  // no space, so that the next Tab goes on into it.
  return "#compdef " + name() + "\n" + fn +
         "() {\n"
         "    local -a candidates folders\n"
         "    candidates=(\"${(@f)$(\"${words[1]}\" --completion-bash \"${(@)words[2,CURRENT]}\" 2>/dev/null)}\")\n"
         "    candidates=(${candidates:#})\n"
         "    if (( ${#candidates} )); then\n"
         "        folders=(\"${(@M)candidates:#*/}\")\n"
         "        candidates=(\"${(@)candidates:#*/}\")\n"
         "        if (( ${#candidates} )); then\n"
         "            compadd -- \"${candidates[@]}\"\n"
         "        fi\n"
         "        if (( ${#folders} )); then\n"
         "            compadd -S '' -- \"${folders[@]}\"\n"
         "        fi\n"
         "    else\n"
         "        _files\n"
         "    fi\n"
         "}\n"
         // Autoloaded from fpath, this file is the body of the function, so it
         // must complete at once; sourced or evaluated, it registers it.
         "if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then\n"
         "    " + fn + " \"$@\"\n"
         "else\n"
         "    if ! (( $+functions[compdef] )); then\n"
         "        autoload -U compinit && compinit\n"
         "    fi\n"
         "    compdef " + fn + " " + name() + "\n"
         "fi\n";
}

}  // namespace rz::cli
