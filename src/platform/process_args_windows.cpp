/*
 * Splits the process's wide command line by the system's quoting rules and converts each word to
 * UTF-8; the array is freed with LocalFree.
 */
#include "platform/process_args.h"

// wide.h brings windows.h, which shellapi.h needs first.
#include "platform/wide.h"

#include <shellapi.h>

namespace rz::platform {

std::vector<std::string> CommandLineWords() {
  std::vector<std::string> words;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) return words;
  for (int i = 0; i < count; ++i) words.push_back(WideToUtf8(argv[i]));
  ::LocalFree(argv);
  return words;
}

}  // namespace rz::platform
