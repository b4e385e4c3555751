/*
 * On Linux, reads the process's command line from /proc/self/cmdline and splits it at NUL bytes;
 * on other systems the list stays empty.
 */
#include "platform/process_args.h"

#include <fstream>
#include <iterator>

namespace rz::platform {

std::vector<std::string> CommandLineWords() {
  std::vector<std::string> words;
#if defined(__linux__)
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each word ends with a NUL byte.
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] != '\0') continue;
    words.emplace_back(all, start, i - start);
    start = i + 1;
  }
  // A last word with no trailing NUL is kept too.
  if (start < all.size()) words.emplace_back(all, start);
#endif
  return words;
}

}  // namespace rz::platform
