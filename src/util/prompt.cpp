/*
 * Asks a yes/no question on the given streams, compares each trimmed line with fixed yes and no
 * words, and asks again otherwise. The end of input counts as no.
 */
#include "util/prompt.h"

#include <array>

#include "util/strings.h"

namespace rz::util {

bool PromptConfirmOn(std::istream& in, std::ostream& out, std::ostream& err, const std::string& question,
                     std::string_view unanswered) {
  static constexpr std::array<std::string_view, 5> kYes = {"Y", "y", "YES", "Yes", "yes"};
  static constexpr std::array<std::string_view, 5> kNo = {"N", "n", "NO", "No", "no"};
  out << question << std::flush;
  std::string line;
  while (std::getline(in, line)) {
    // Surrounding whitespace is ignored, so " y " counts as yes; case must match a listed word, so
    // "yES" asks again.
    const std::string_view answer = TrimSpace(line);
    for (auto y : kYes) {
      if (answer == y) return true;
    }
    for (auto n : kNo) {
      if (answer == n) return false;
    }
    out << "Only accept Y or N, please confirm:" << std::flush;
  }
  out << '\n' << std::flush;
  err << "No answer could be read from standard input, so the answer is no: " << unanswered << ".\n" << std::flush;
  return false;
}

}  // namespace rz::util
