// Stands in for ping, tracert and nslookup when the probe's end-to-end tests
// run rirazo.exe under wine: copied into a folder on the Windows PATH as
// NAME.exe. Appends "NAME ARGS" to the file "calls" beside itself and answers
// as the tests' shell fakes do elsewhere. The file "fake.cfg" beside it sets
// the answers, one "KEY VALUE" a line:
//   reference HOST       ping's host that gets reference_exit
//   endpoint_exit N      ping's status for any other host
//   reference_exit N
//   gbk 1                nslookup answers "Name: " and GBK bytes
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/wide.h"

int wmain(int argc, wchar_t** argv) {
  ::_setmode(1, _O_BINARY);
  wchar_t self[MAX_PATH];
  const DWORD len = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, len);
  const auto slash = path.find_last_of(L"\\/");
  const std::wstring folder = path.substr(0, slash + 1);
  std::wstring name = path.substr(slash + 1);
  if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos) name.resize(dot);

  std::map<std::string, std::string> cfg;
  std::ifstream in(std::filesystem::path(folder + L"fake.cfg"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key, value;
    words >> key >> value;
    cfg[key] = value;
  }

  std::string call = rz::platform::WideToUtf8(name.c_str());
  std::string last;
  for (int i = 1; i < argc; ++i) {
    last = rz::platform::WideToUtf8(argv[i]);
    call += " " + last;
  }
  std::ofstream(std::filesystem::path(folder + L"calls"), std::ios::app | std::ios::binary) << call << "\n";

  if (name == L"ping") {
    const bool reference = last == cfg["reference"];
    std::printf("reply from %s\n", reference ? "reference" : last.c_str());
    return std::atoi(cfg[reference ? "reference_exit" : "endpoint_exit"].c_str());
  }
  if (name == L"nslookup") {
    if (cfg["gbk"] == "1") {
      std::fputs("Name: \xC4\xE3\xBA\xC3\n", stdout);
    } else {
      std::printf("Name: %s\n", argc > 1 ? rz::platform::WideToUtf8(argv[1]).c_str() : "");
    }
    return 0;
  }
  std::puts("1 hop");
  return 0;
}
