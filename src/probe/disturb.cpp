/*
 * Masks key values in a command line before the probe reports it: first a scan of the words that
 * knows -d and -v may share a word with -a or -s, then regex rules over the joined line.
 */
#include "probe/disturb.h"

#include <array>
#include <regex>
#include <string_view>
#include <utility>

namespace rz::probe {


std::string disturbAkSk(const std::string& commandLine) {
  // Rules run in order over the whole line and need a leading blank, so the first word is never
  // touched; since rule two also matches what rule one leaves, " -a=KEY" ends as " -a***".
  static const std::array<std::pair<std::regex, const char*>, 10> kRules = {{
      {std::regex(R"( -a=([^ ]*))"), " -a=***"},
      {std::regex(R"( -a([\S]+))"), " -a***"},
      {std::regex(R"( -a[\s]+([^ ]*))"), " -a ***"},
      {std::regex(R"( --ak=([^ ]*))"), " --ak=***"},
      {std::regex(R"( --ak[\s]+([^ ]*))"), " --ak ***"},
      {std::regex(R"( -s=([^ ]*))"), " -s=***"},
      {std::regex(R"( -s([\S]+))"), " -s***"},
      {std::regex(R"( -s[\s]+([^ ]*))"), " -s ***"},
      {std::regex(R"( --sk=([^ ]*))"), " --sk=***"},
      {std::regex(R"( --sk[\s]+([^ ]*))"), " --sk ***"},
  }};
  std::string text = commandLine;
  for (const auto& [pattern, replacement] : kRules) text = std::regex_replace(text, pattern, replacement);
  return text;
}

namespace {

constexpr std::string_view kSwitchLetters = "dv";  // --debug, --version
constexpr std::string_view kKeyLetters = "as";     // --ak, --sk

bool IsKeyLetter(char c) { return kKeyLetters.find(c) != std::string_view::npos; }

}  // namespace

std::string maskedCommandLine(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  bool nextIsKey = false;
  bool onlyArgs = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (nextIsKey) {
      out.emplace_back("***");
      nextIsKey = false;
      continue;
    }
    // The program name, words after "--", a lone "-" and non-options are kept as they are.
    if (i == 0 || onlyArgs || w.size() < 2 || w[0] != '-') {
      out.push_back(w);
      continue;
    }
    if (w == "--") {
      onlyArgs = true;
      out.push_back(w);
      continue;
    }
    if (w.starts_with("--")) {
      // Without "=", find gives npos and npos - 2 still exceeds the word, so name is the whole
      // rest: "--ak" gives "ak".
      const std::string_view name = std::string_view(w).substr(2, w.find('=') - 2);
      if (name != "ak" && name != "sk") {
        out.push_back(w);
      } else if (w.find('=') != std::string::npos) {
        out.push_back(w.substr(0, w.find('=') + 1) + "***");
      } else {
        out.push_back(w);
        nextIsKey = true;
      }
      continue;
    }
    // One dash: switch letters may come first; a key letter takes the rest of
    // the word, or the next word when nothing is left.
    size_t k = 1;
    while (k < w.size() && kSwitchLetters.find(w[k]) != std::string_view::npos) ++k;
    // E.g. "-dvaKEY" stops at 'a' with k = 3 and becomes "-dva***"; "-da" leaves the key to the
    // next word.
    if (k < w.size() && IsKeyLetter(w[k])) {
      if (k + 1 < w.size()) {
        out.push_back(w.substr(0, k + 1) + "***");
      } else {
        out.push_back(w);
        nextIsKey = true;
      }
      continue;
    }
    out.push_back(w);
  }
  std::string line;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) line += ' ';
    line += out[i];
  }
  // The regex pass also masks -a or -s values after "--", which the word scan keeps.
  return disturbAkSk(line);
}

}  // namespace rz::probe
