/*
 * Holds the platform-independent test support: removing and joining temporary folder paths,
 * choosing which rirazo binary runs, and turning a wine-run Windows build's output back into Linux
 * paths. RunRirazo ties these together. It adds HOME, runs the program through the platform's Run,
 * and rewrites both output streams when UnderWine is set.
 */
#include "support/process.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace rz::test {

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only entries behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Adds owner read, write and execute to every entry so remove_all can delete them. Errors are
    // swallowed, and the first one ends the walk.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Sub(const std::string& name) const {
#ifdef _WIN32
  std::string native = name;
  std::replace(native.begin(), native.end(), '/', '\\');
  return path_ + "\\" + native;
#else
  return path_ + "/" + name;
#endif
}

std::string RirazoProgram() {
  const char* other = std::getenv("RZ_TEST_RIRAZO");
  // An empty RZ_TEST_RIRAZO counts as unset, and the build's RZ_RIRAZO_BIN is used.
  return other != nullptr && *other != '\0' ? other : RZ_RIRAZO_BIN;
}

bool UnderWine() {
  const char* wine = std::getenv("RZ_TEST_UNDER_WINE");
  return wine != nullptr && std::string_view(wine) == "1";
}

std::string LinuxPathsOf(std::string text) {
  if (text.find('\0') != std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // "Z:\tmp\a" gives "/tmp/a": the three-character drive prefix becomes one '/', with i += 2
    // plus the loop's ++i skipping it.
    if (text.compare(i, 3, "Z:\\") == 0) {
      out += '/';
      i += 2;
    } else {
      out += text[i] == '\\' ? '/' : text[i];
    }
  }
  return out;
}

RunResult RunRirazo(const std::string& home, const std::vector<std::string>& args, RunOptions options) {
  // Appended after the caller's overrides, and both Spawn and EnvironmentBlock apply overrides in
  // order, so this HOME wins over any the caller gave.
  options.env.emplace_back("HOME", home);
  RunResult r = Run(RirazoProgram(), args, options);
  if (UnderWine()) {
    r.out = LinuxPathsOf(std::move(r.out));
    r.err = LinuxPathsOf(std::move(r.err));
  }
  return r;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace rz::test
