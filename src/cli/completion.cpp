// Shell completion: candidates for the word being typed, and the bash and zsh
// scripts that ask the program for them.
#include <cctype>

#include "cli/app.h"
#include "cli/scan.h"

namespace rz::cli {

namespace {

// Whether word, as the last complete word, is a flag still waiting for its value.
bool AwaitsValue(const Application& app, const std::vector<const Command*>& path, const std::string& word) {
  auto flags = detail::FlagsInScope(app, path);
  const Flag* flag = nullptr;
  if (word.starts_with("--") && word.find('=') == std::string::npos) {
    for (const Flag* f : flags) {
      if ("--" + f->name() == word) flag = f;
    }
  } else if (word.size() == 2 && word[0] == '-') {
    for (const Flag* f : flags) {
      if (f->short_letter() == word[1]) flag = f;
    }
  }
  return flag != nullptr && !flag->value().IsSwitch() && !flag->optional_value();
}

std::string FunctionName(const std::string& app) {
  std::string out = "_";
  for (char c : app) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

}  // namespace

std::vector<std::string> Application::Completions(const std::vector<std::string>& words) const {
  const std::string current = words.empty() ? "" : words.back();
  std::vector<std::string> before(words.begin(), words.empty() ? words.end() : words.end() - 1);
  if (!before.empty() && AwaitsValue(*this, detail::ScanWords(*this, {before.begin(), before.end() - 1}).path,
                                     before.back())) {
    return {};
  }
  detail::Scan scan = detail::ScanWords(*this, before);

  std::vector<std::string> candidates;
  auto offer = [&](const std::string& word) {
    if (word.starts_with(current)) candidates.push_back(word);
  };
  if (current.starts_with("-")) {
    for (const Flag* f : detail::FlagsInScope(*this, scan.path)) {
      if (!f->hidden()) offer("--" + f->name());
    }
    return candidates;
  }
  const Command& at = scan.path.empty() ? static_cast<const Command&>(*this) : *scan.path.back();
  // Aliases are offered too: a user who types the alias expects it completed.
  for (const auto& c : at.commands()) {
    if (c->hidden()) continue;
    offer(c->name());
    for (const auto& alias : c->aliases()) offer(alias);
  }
  return candidates;
}

std::string Application::BashCompletionScript() const {
  const std::string fn = FunctionName(name());
  return fn + "_bash_autocomplete() {\n"
         "    local IFS=$'\\n'\n"
         "    COMPREPLY=( $(\"${COMP_WORDS[0]}\" --completion-bash \"${COMP_WORDS[@]:1:COMP_CWORD}\" 2>/dev/null) )\n"
         "    return 0\n"
         "}\n"
         "complete -F " + fn + "_bash_autocomplete -o default " + name() + "\n";
}

std::string Application::ZshCompletionScript() const {
  const std::string fn = FunctionName(name());
  return "#compdef " + name() + "\n" + fn +
         "() {\n"
         "    local -a candidates\n"
         "    candidates=(\"${(@f)$(\"${words[1]}\" --completion-bash \"${(@)words[2,CURRENT]}\" 2>/dev/null)}\")\n"
         "    candidates=(${candidates:#})\n"
         "    if (( ${#candidates} )); then\n"
         "        compadd -- \"${candidates[@]}\"\n"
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
