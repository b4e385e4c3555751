// Completion as the shells run it: the script rirazo writes is loaded into a
// real bash (and zsh, where installed), the completion function is called the
// way the shell calls it, and its answer is read back. Buckets and keys come
// from the emulator through the configuration folder of the test's HOME.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "e2e/rirazo_env.h"

namespace rz::test {
namespace {

namespace fs = std::filesystem;

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    std::error_code ec;
    if (!dir.empty() && fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  return "";
}

// Single-quoted for the shell.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class ShellCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every request of these tests goes to the emulator on the loopback.
    ASSERT_NE(ReadFile(env_.confFolder() + "/config").find("127.0.0.1:"), std::string::npos);
    env_.MakeBucket("bucket-one");
    env_.MakeBucket("bucket-two");
    env_.PutObject("bucket-one", "dir/my file.txt", "x");
    env_.PutObject("bucket-one", "dir/it's", "x");
    env_.PutObject("bucket-one", "dir/a:b", "x");
    env_.PutObject("bucket-one", "top", "x");
  }

  // bash with the completion script loaded; COMP_WORDS as bash cuts the line
  // (at blanks and at ":" and "="), the cursor at its end. "RZ" in words and
  // line stands for the program. Prints COMPREPLY, one entry a line.
  RunResult Bash(const std::string& bash, std::vector<std::string> words, std::string line) {
    const std::string rz = RirazoProgram();
    std::string array;
    for (auto& w : words) array += " " + Quote(w == "RZ" ? rz : w);
    line.replace(0, 2, rz);
    const std::string script = "source <(" + Quote(rz) + " --completion-script-bash) || exit 9\n"
                               "COMP_WORDS=(" + array + ")\n"
                               "COMP_CWORD=" + std::to_string(words.size() - 1) + "\n"
                               "COMP_LINE=" + Quote(line) + "\n"
                               "COMP_POINT=${#COMP_LINE}\n"
                               "_rirazo_bash_autocomplete\n"
                               "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    RunOptions options;
    options.env = {{"HOME", env_.home()}};
    options.cwd = env_.home();
    return rz::test::Run(bash, {"--norc", "--noprofile", "-c", script}, options);
  }

  RirazoEnv env_;
};

struct BashCase {
  const char* name;
  std::vector<std::string> words;
  std::string line;
  std::vector<std::string> want;
};

void PrintTo(const BashCase& c, std::ostream* os) { *os << c.name; }

class BashCompletion : public ShellCompletion, public ::testing::WithParamInterface<BashCase> {};

TEST_P(BashCompletion, Reply) {
  const std::string bash = FindOnPath("bash");
  if (bash.empty()) GTEST_SKIP() << "no bash";
  RunResult r = Bash(bash, GetParam().words, GetParam().line);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> got = Lines(r.out);
  // An empty COMPREPLY prints one empty line.
  if (got == std::vector<std::string>{""}) got.clear();
  EXPECT_EQ(got, GetParam().want) << r.out;
}

// readline replaces the piece after the last ":" of the word, so the reply
// holds what follows it, quoted for the shell.
INSTANTIATE_TEST_SUITE_P(
    Lines, BashCompletion,
    ::testing::Values(
        BashCase{"buckets", {"RZ", "mox", "ls", "mox", ":", "/"}, "RZ mox ls mox:/", {"/bucket-one/", "/bucket-two/"}},
        BashCase{"buckets_after_colon", {"RZ", "mox", "ls", "mox", ":"}, "RZ mox ls mox:", {"/bucket-one/", "/bucket-two/"}},
        BashCase{"bucket_prefix", {"RZ", "mox", "cp", "mox", ":", "/bucket-t"}, "RZ mox cp mox:/bucket-t",
                 {"/bucket-two/"}},
        BashCase{"keys_and_prefixes", {"RZ", "mox", "ls", "mox", ":", "/bucket-one/"}, "RZ mox ls mox:/bucket-one/",
                 {"/bucket-one/dir/", "/bucket-one/top"}},
        BashCase{"names_quoted", {"RZ", "mox", "rm", "mox", ":", "/bucket-one/dir/"}, "RZ mox rm mox:/bucket-one/dir/",
                 {"/bucket-one/dir/a:b", "/bucket-one/dir/it\\'s", "/bucket-one/dir/my\\ file.txt"}},
        BashCase{"typed_with_backslash", {"RZ", "mox", "cp", "mox", ":", "/bucket-one/dir/my\\ f", "."},
                 "RZ mox cp mox:/bucket-one/dir/my\\ f .", {}},
        BashCase{"typed_with_backslash_last", {"RZ", "mox", "cp", "./x", "mox", ":", "/bucket-one/dir/my\\ f"},
                 "RZ mox cp ./x mox:/bucket-one/dir/my\\ f", {"/bucket-one/dir/my\\ file.txt"}},
        // In a quote still open readline replaces what follows the quote and closes it.
        BashCase{"open_single_quote", {"RZ", "mox", "ls", "'mox:/bucket-one/dir/my"},
                 "RZ mox ls 'mox:/bucket-one/dir/my", {"mox:/bucket-one/dir/my file.txt"}},
        BashCase{"quote_in_open_single_quote", {"RZ", "mox", "ls", "'mox:/bucket-one/dir/it"},
                 "RZ mox ls 'mox:/bucket-one/dir/it", {"mox:/bucket-one/dir/it'\\''s"}},
        BashCase{"open_double_quote", {"RZ", "mox", "ls", "\"mox:/bucket-one/dir/it"},
                 "RZ mox ls \"mox:/bucket-one/dir/it", {"mox:/bucket-one/dir/it's"}},
        BashCase{"closed_quote_then_more", {"RZ", "mox", "ls", "'mox:/bucket-one/dir/'m"},
                 "RZ mox ls 'mox:/bucket-one/dir/'m", {"mox:/bucket-one/dir/my\\ file.txt"}},
        BashCase{"colon_inside_key", {"RZ", "mox", "ls", "mox", ":", "/bucket-one/dir/a", ":"},
                 "RZ mox ls mox:/bucket-one/dir/a:", {"b"}},
        BashCase{"double_slash_form", {"RZ", "mox", "sync", "mox", ":", "//bucket-one/t"},
                 "RZ mox sync mox://bucket-one/t", {"//bucket-one/top"}},
        BashCase{"conf_path_with_tilde", {"RZ", "--conf-path", "~/.go-zevcli", "mox", "ls", "mox", ":", "/bucket-t"},
                 "RZ --conf-path ~/.go-zevcli mox ls mox:/bucket-t", {"/bucket-two/"}},
        BashCase{"flag_value_after_equals", {"RZ", "mox", "sync", "--sync-type", "=", "time-size"},
                 "RZ mox sync --sync-type=time-size", {"time-size", "time-size-crc32"}},
        BashCase{"flag_value_after_blank", {"RZ", "mox", "cp", "--storage-class", "STANDARD"},
                 "RZ mox cp --storage-class STANDARD", {"STANDARD", "STANDARD_IA"}},
        BashCase{"short_flags", {"RZ", "mox", "rm", "-"}, "RZ mox rm -",
                 {"--help", "--configure", "-c", "--debug", "-d", "--conf-path", "--version", "-v", "--recursive", "-r",
                  "--yes", "-y", "--quiet"}},
        BashCase{"local_path_left_to_files", {"RZ", "mox", "cp", "./"}, "RZ mox cp ./", {}},
        BashCase{"command", {"RZ", "mox", "sy"}, "RZ mox sy", {"sync"}}),
    [](const ::testing::TestParamInfo<BashCase>& info) { return std::string(info.param.name); });

// A service that cannot be reached or refuses the keys leaves no candidate
// and no word on the terminal.
TEST_F(ShellCompletion, FailuresGiveNothing) {
  const std::string bash = FindOnPath("bash");
  if (bash.empty()) GTEST_SKIP() << "no bash";
  const std::string conf = env_.confFolder();
  const std::string badKeys = env_.Path("bad-keys");
  const std::string closed = env_.Path("closed-port");
  fs::copy(conf, badKeys, fs::copy_options::recursive);
  fs::copy(conf, closed, fs::copy_options::recursive);
  {
    std::string credentials = ReadFile(badKeys + "/credentials");
    const size_t at = credentials.find(kEnvSk);
    ASSERT_NE(at, std::string::npos) << credentials;
    std::ofstream(badKeys + "/credentials") << credentials.replace(at, std::string(kEnvSk).size(), "WRONGSECRET");
  }
  {
    std::string config = ReadFile(closed + "/config");
    // Port 1 on the loopback: nothing listens there.
    std::ofstream(closed + "/config") << std::regex_replace(config, std::regex(R"(127\.0\.0\.1:\d+)"), "127.0.0.1:1");
  }
  env_.ClearLog();
  for (const std::string& folder : {badKeys, closed, env_.Path("no-such-folder")}) {
    RunResult r = Bash(bash, {"RZ", "--conf-path", folder, "mox", "ls", "mox", ":", "/bucket-one/"},
                       "RZ --conf-path " + folder + " mox ls mox:/bucket-one/");
    EXPECT_EQ(r.status, 0) << folder;
    EXPECT_EQ(r.out, "\n") << folder;
    EXPECT_EQ(r.err, "") << folder;
  }
  EXPECT_FALSE(fs::exists(env_.Path("no-such-folder")));
  // The refused keys were tried once, without retries.
  EXPECT_EQ(env_.LogOf("GET", "delimiter").size(), 1u);
}

// zsh: compadd and _files are stood in for, so the function's choices show.
TEST_F(ShellCompletion, Zsh) {
  const std::string zsh = FindOnPath("zsh");
  if (zsh.empty()) GTEST_SKIP() << "no zsh";
  const std::string rz = RirazoProgram();
  auto run = [&](const std::string& words) {
    const std::string script = "compdef() { :; }\n"
                               "compadd() { print -r -- \"compadd $*\"; }\n"
                               "_files() { print -r -- _files; }\n"
                               "source <(" + Quote(rz) + " --completion-script-zsh)\n"
                               "words=(" + Quote(rz) + " " + words + ")\n"
                               "CURRENT=${#words}\n"
                               "_rirazo\n";
    RunOptions options;
    options.env = {{"HOME", env_.home()}};
    options.cwd = env_.home();
    return rz::test::Run(zsh, {"-f", "-c", script}, options);
  };
  RunResult root = run("mox ls mox:/bucket-one/");
  EXPECT_EQ(root.err, "");
  EXPECT_EQ(root.out, "compadd -- mox:/bucket-one/top\ncompadd -S  -- mox:/bucket-one/dir/\n");
  // zsh hands over the word as typed; compadd quotes what it inserts itself.
  RunResult quoted = run("mox cp 'mox:/bucket-one/dir/my\\ f'");
  EXPECT_EQ(quoted.out, "compadd -- mox:/bucket-one/dir/my file.txt\n");
  RunResult folders = run("mox ls mox:/");
  EXPECT_EQ(folders.out, "compadd -S  -- mox:/bucket-one/ mox:/bucket-two/\n");
  RunResult local = run("mox cp ./");
  EXPECT_EQ(local.out, "_files\n");
}

}  // namespace
}  // namespace rz::test
