// The start-up path as a user sees it: parse errors, version, help, the
// configuration folder chosen by -c/--conf-path, fatal configuration errors.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <csignal>
#include <cwchar>

#include <filesystem>
#include <tuple>
#include <locale.h>

#include "support/process.h"

namespace rz {
namespace {

using test::ReadFile;
using test::RunRirazo;
using test::TempDir;
using test::WriteFile;

namespace fs = std::filesystem;

// Sets only the standard input. The working folder stays empty, so Startup::Rirazo fills it in
// with the fixture's home.
test::RunOptions WithInput(std::string input) {
  test::RunOptions options;
  options.stdin_data = std::move(input);
  return options;
}

// Makes the given folder both the working folder and HOME. Relative configuration folders such as
// conf1 then land inside it, next to the default folder the test looks for.
test::RunOptions InHome(const std::string& home) {
  test::RunOptions options;
  options.cwd = home;
  options.env.emplace_back("HOME", home);
  return options;
}

class Startup : public ::testing::Test {
 protected:
  // Falls back to the fixture's home only when the caller named no working folder. Options from
  // WithInput or a COLUMNS setting keep every other field as given.
  test::RunResult Rirazo(const std::vector<std::string>& args, test::RunOptions options = {}) {
    if (options.cwd.empty()) options.cwd = home_.path();
    return RunRirazo(home_.path(), args, options);
  }
  // The folder expected to be used when neither -c nor --conf-path names another one.
  std::string DefaultFolder() const { return home_.Sub(".go-zevcli"); }
  TempDir home_;
};

// An empty command line is a parse error. Standard output stays empty, and standard error starts
// with the error line, then the usage and the command list.
TEST_F(Startup, NoArgumentsIsCommandNotSpecified) {
  auto r = Rirazo({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("rirazo: error: command not specified\n")) << r.err;
  EXPECT_NE(r.err.find("usage: rirazo"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Commands:"), std::string::npos) << r.err;
}

// Both spellings are checked. The default folder must not exist afterwards, so the version is
// printed before any configuration is loaded.
TEST_F(Startup, VersionLeavesConfigurationAlone) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"-v"}}) {
    auto r = Rirazo(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "rirazo v0.2.5 from https://www.zevcloud.cn\n");
    EXPECT_FALSE(fs::exists(DefaultFolder()));
  }
}

// An unknown key like Colour is fatal to every command family (see below), so status 0 here shows
// the settings file is never read for --version.
TEST_F(Startup, VersionWorksWithBrokenSettings) {
  fs::create_directories(DefaultFolder());
  WriteFile(DefaultFolder() + "/config", "[Defaults]\nColour = blue\n");
  auto r = Rirazo({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "rirazo v0.2.5 from https://www.zevcloud.cn\n");
}

// Each family runs in a fresh TempDir so the folder checks see only this run. fs::is_empty throws
// on a missing path, so it also requires that the folder was created.
TEST_F(Startup, FamilyWithoutSubcommandLoadsConfigurationThenFails) {
  for (const std::string family : {"mox", "moxapi", "moxprobe"}) {
    TempDir home;
    auto r = RunRirazo(home.path(), {family});
    EXPECT_EQ(r.status, 1) << family;
    EXPECT_TRUE(r.err.starts_with("rirazo: error: ")) << r.err;
    EXPECT_NE(r.err.find("usage: rirazo " + family), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(home.Sub(".go-zevcli"))) << family;
    // A plain load writes no file.
    EXPECT_TRUE(fs::is_empty(home.Sub(".go-zevcli"))) << family;
  }
}

// The valid Region line comes first, so the unknown key alone causes the failure. Unlike a parse
// error, the message goes to standard output as "Error: ... !" and standard error stays empty.
TEST_F(Startup, UnknownSettingsKeyFailsEveryFamily) {
  fs::create_directories(DefaultFolder());
  WriteFile(DefaultFolder() + "/config", "[Defaults]\nRegion = gz\nColour = blue\n");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"mox", "ls"}, {"moxapi", "get-bucket-acl", "--bucket-name", "b"}, {"moxprobe", "upload", "-b", "b"}}) {
    auto r = Rirazo(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_TRUE(r.out.starts_with("Error: load configuration error: ")) << r.out;
    EXPECT_TRUE(r.out.ends_with("!\n")) << r.out;
    EXPECT_EQ(r.err, "") << args[0];
  }
}

// Each case gets its own home, so one bad line never carries over. Take "MultiUploadPartSize = 0":
// the output is "Error: part size must greater than zero!!" followed by "in
// <HOME>/.go-zevcli/config: [Defaults] MultiUploadPartSize = 0". The message's own "!" plus the
// added one give "!!".
TEST_F(Startup, CheckedSettingsFailThroughTheStartUpHandler) {
  struct Case {
    std::string line, message;
  };
  // The messages are compared byte for byte, so their spacing and wording must stay exactly as
  // written here.
  for (const auto& c : std::vector<Case>{
           {"MultiUploadThreadNum = 0", "Multi upload thread number must be integer and  greater than zero!"},
           {"BreakpointFileExpiration = -2", "BreakpointFileExpiration must be integer, and equalor greater than -1"},
           {"SyncProcessingNum = x", "the number of sync processing must greater than zero!"},
           {"MultiUploadPartSize = 0", "part size must greater than zero!"}}) {
    TempDir home;
    fs::create_directories(home.Sub(".go-zevcli"));
    WriteFile(home.Sub(".go-zevcli/config"), "[Defaults]\n" + c.line + "\n");
    auto r = RunRirazo(home.path(), {"mox", "ls"});
    EXPECT_EQ(r.status, 1) << c.line;
    // The fixed text, then the file and the key to repair.
    EXPECT_EQ(r.out, "Error: " + c.message + "!\nin " + home.Sub(".go-zevcli/config") + ": [Defaults] " + c.line +
                         "\n")
        << c.line;
  }
}

// "~" resolves to the fixture's HOME. Status 1 only comes from "mox" lacking a subcommand; the
// folder is still created under HOME and not at the default place.
TEST_F(Startup, ConfPathWithTildeUsesHomeFolder) {
  auto r = Rirazo({"--conf-path", "~/cfg", "mox"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::is_directory(home_.Sub("cfg")));
  EXPECT_FALSE(fs::exists(DefaultFolder()));
}

// The only entry left in the new home must be the expected folder. "-c --conf-path conf3" gives
// conf3, while "--conf-path conf4 -c" gives the default folder. So whichever of the two flags
// comes later decides the folder.
TEST_F(Startup, ConfigureChoosesFolderByLaterFlag) {
  // With closed input the dialogue changes nothing, so only the folder it loads is created.
  struct Case {
    std::vector<std::string> args;
    std::string folder;
  };
  for (const auto& c : std::vector<Case>{
           {{"-c"}, ".go-zevcli"},
           {{"-c", "conf1"}, "conf1"},
           {{"--configure=conf2"}, "conf2"},
           {{"-c", "--conf-path", "conf3"}, "conf3"},
           {{"--conf-path", "conf4", "-c"}, ".go-zevcli"}}) {
    TempDir home;
    // InHome makes the temporary folder the working folder, so relative names such as conf1 or
    // conf2 are created inside it and counted.
    auto r = RunRirazo(home.path(), c.args, InHome(home.path()));
    EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
    std::vector<std::string> made;
    for (const auto& e : fs::directory_iterator(home.path())) made.push_back(e.path().filename().string());
    EXPECT_EQ(made, std::vector<std::string>{c.folder}) << testing::PrintToString(c.args);
  }
}

// With no input each prompt is printed without a newline. The two yes/no prompts have no ": "
// after them, so they run straight into the next prompt.
TEST_F(Startup, ConfigureWithClosedInputPrintsTenPromptsOnOneLine) {
  auto r = Rirazo({"-c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Your Access Key ID [none]: "
            "Your Secret Access Key ID [none]: "
            "Default Region Name [bj]: "
            "Default Domain [bj.mox.zevcloud.cn]: "
            "Default use auto switch domain [yes]"
            "Default breakpoint_file_expiration [7] days: "
            "Default use https protocol [no]"
            "Default multi upload thread num [10]: "
            "Default sync processing num [10]: "
            "Default multi upload part size [10] MB (Must be positive integer and equal or greater than 1) : ");
  // Ten prompts were shown, but no answer arrived, so no file was written. is_empty would throw if
  // the folder were missing.
  EXPECT_TRUE(fs::is_empty(DefaultFolder()));
}

TEST_F(Startup, ConfigureDialogueWritesBothFiles) {
  // The answers in order: " gz " is trimmed to gz, "NO" is accepted as no, and "true" is refused
  // for the https prompt. "0" is refused as a thread count, and "+5" is stored exactly as typed.
  const std::string answers =
      "AKID1\n"
      "secret-key-1234\n"
      "  gz  \n"
      "127.0.0.1:9000\n"
      "NO\n"
      "3\n"
      "true\n"
      "0\n"
      "+5\n"
      "20\n";
  auto r = Rirazo({"--configure"}, WithInput(answers));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Only support 'no' and 'yes', [true] is invalid, default value is used.\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Input multi upload thread num must be a positive integer, [0] is not valid, default multi "
                       "upload thread num [10] is used\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("secret-key-1234"), std::string::npos) << "the secret is never echoed";

  // The credentials file must be readable by its owner only. Masking st_mode with 0777 keeps just
  // the permission bits, and the expected value is 0600.
  EXPECT_EQ(ReadFile(DefaultFolder() + "/credentials"), "[Defaults]\nAk = AKID1\nSk = secret-key-1234\n\n");
  struct stat st {};
  ASSERT_EQ(::stat((DefaultFolder() + "/credentials").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Refused answers leave their key empty (Https, MultiUploadThreadNum) rather than writing the
  // default value that the dialogue announced.
  EXPECT_EQ(ReadFile(DefaultFolder() + "/config"),
            "[Defaults]\n"
            "Domain = 127.0.0.1:9000\n"
            "Region = gz\n"
            "AutoSwitchDomain = no\n"
            "BreakpointFileExpiration = 3\n"
            "Https = \n"
            "MultiUploadThreadNum = \n"
            "SyncProcessingNum = +5\n"
            "MultiUploadPartSize = 20\n"
            "\n");

  // The next dialogue shows what is in effect, the secret masked; NONE clears the region.
  auto again = Rirazo({"-c"}, WithInput("\n\nNONE\n"));
  ASSERT_EQ(again.status, 0);
  // The masked secret keeps its last four characters. "secret-key-1234" has 15 characters, so it
  // shows as 11 stars and then "1234". The two empty lines in the second input keep the earlier
  // keys.
  EXPECT_TRUE(again.out.starts_with("Your Access Key ID [AKID1]: Your Secret Access Key ID [***********1234]: "
                                    "Default Region Name [gz]: Default Domain [127.0.0.1:9000]: "))
      << again.out;
  // NONE clears the region: the key stays in the file, with an empty value.
  EXPECT_NE(ReadFile(DefaultFolder() + "/config").find("Region = \n"), std::string::npos);
}

// Every help form exits 0, writes nothing to standard output and prints the usage on standard
// error.
TEST_F(Startup, HelpGoesToStandardErrorWithStatusZero) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"help"}, {"help", "mox"}, {"mox", "--help"}, {"help", "mox", "ls"}}) {
    auto r = Rirazo(args);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("usage: rirazo")) << r.err;
  }
  // A nested help for a leaf command prints that command's own description and flags.
  auto ls = Rirazo({"help", "mox", "ls"});
  EXPECT_NE(ls.err.find("list buckets or objects."), std::string::npos) << ls.err;
  EXPECT_NE(ls.err.find("--summerize"), std::string::npos) << ls.err;
}

// Columns a line takes on a terminal, by the C library's own character widths
// (wide characters two); tabs go to the next multiple of eight.
size_t DisplayColumns(const std::string& line) {
  // The locale is created once and reused on every call. uselocale switches only this thread, so
  // mbstowcs and wcswidth decode UTF-8 whatever the test process's locale is. It is switched back
  // before returning.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  locale_t previous = uselocale(utf8);
  size_t columns = 0;
  // The bound is "<=" so that a line ending in a tab still has its empty last piece measured. An
  // empty line makes one pass and returns 0.
  for (size_t start = 0; start <= line.size();) {
    size_t tab = line.find('\t', start);
    const std::string part = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
    std::wstring wide(part.size() + 1, L'\0');
    const size_t n = std::mbstowcs(wide.data(), part.c_str(), wide.size());
    // Invalid UTF-8 makes mbstowcs return -1, and an unprintable character makes wcswidth return
    // -1. Either way the piece is counted by its bytes instead.
    const int w = n == static_cast<size_t>(-1) ? -1 : wcswidth(wide.c_str(), n);
    columns += w < 0 ? part.size() : static_cast<size_t>(w);
    if (tab == std::string::npos) break;
    // A tab moves to the next multiple of eight: column 5 becomes 8, and column 8 becomes 16.
    columns = (columns / 8 + 1) * 8;
    start = tab + 1;
  }
  uselocale(previous);
  return columns;
}

// Lines wider than the width that hold more than one word.
std::vector<std::string> Overflowing(const std::string& text, size_t width) {
  // A line with a single word cannot be wrapped, so it never counts. For a line of blanks only,
  // `first` is npos, find returns npos, and the line is skipped.
  std::vector<std::string> wide;
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    // The last line may have no newline; it then runs to the end of the text.
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(start, nl - start);
    const size_t first = line.find_first_not_of(' ');
    if (DisplayColumns(line) > width && line.find(' ', first) != std::string::npos) wide.push_back(line);
    start = nl + 1;
  }
  return wide;
}

TEST_F(Startup, HelpFitsTheWidthThatColumnsAsksFor) {
  const std::vector<std::vector<std::string>> helps{
      {"--help"},         {"mox", "--help"},      {"mox", "cp", "--help"}, {"mox", "sync", "--help"},
      {"moxapi", "--help"}, {"help", "moxapi", "put-bucket-acl"}, {"moxprobe", "--help"},
      {"moxprobe", "download", "--help"}, {"moxprobe", "upload", "--help"}, {"--help-long"}};
  // Each width is checked over every help text. `widest` is reset for each width, so at 60 some
  // line must pass 50 columns.
  for (const size_t width : {60u, 120u}) {
    test::RunOptions options;
    options.env.emplace_back("COLUMNS", std::to_string(width));
    size_t widest = 0;
    for (const auto& args : helps) {
      auto r = Rirazo(args, options);
      EXPECT_EQ(r.status, 0) << testing::PrintToString(args);
      // An empty result means every line of more than one word fits within the width that COLUMNS
      // asked for.
      EXPECT_EQ(Overflowing(r.err, width), std::vector<std::string>{}) << width << " " << testing::PrintToString(args)
                                                                       << "\n" << r.err;
      for (size_t start = 0; start < r.err.size();) {
        size_t nl = r.err.find('\n', start);
        if (nl == std::string::npos) nl = r.err.size();
        widest = std::max(widest, DisplayColumns(r.err.substr(start, nl - start)));
        start = nl + 1;
      }
    }
    // The room is used: lines run close to the edge.
    EXPECT_GT(widest, width - 10) << width;
  }

  // A long help at 60 columns: broken only at blanks, continuing under its first line.
  test::RunOptions narrow;
  narrow.env.emplace_back("COLUMNS", "60");
  auto cp = Rirazo({"mox", "cp", "--help"}, narrow);
  // "  <DST>  " is 9 columns wide, so each continuation below starts with 9 blanks, under the text
  // of the first line.
  const std::string first = "  <DST>  destination path, could be either local or MOX\n";
  const size_t at = cp.err.find(first);
  ASSERT_NE(at, std::string::npos) << cp.err;
  const std::string rest =
      "         path. When local path is '-', write data to stdout.\n"
      "         source and destination could NOT be both local path\n"
      "         or '-'.\n";
  EXPECT_EQ(cp.err.substr(at + first.size(), rest.size()), rest) << cp.err;

  // At 120 columns the continuations of a text's own lines stay under its column too.
  test::RunOptions wide;
  wide.env.emplace_back("COLUMNS", "120");
  auto sync = Rirazo({"mox", "sync", "--help"}, wide);
  const size_t exclude = sync.err.find("      --exclude=EXCLUDE ...");
  ASSERT_NE(exclude, std::string::npos) << sync.err;
  // `column` is the offset of the explanation text from the start of the --exclude line. A later
  // line of that entry must start with exactly that many blanks.
  const size_t column = sync.err.find("multiple patterns", exclude) - exclude;
  EXPECT_NE(sync.err.find("\n" + std::string(column, ' ') + "--exclude './.svn/*'; \n", exclude), std::string::npos)
      << sync.err;

  // Without COLUMNS and without a terminal: 80 columns.
  test::RunOptions unset;
  // The variable is removed from the environment rather than set empty. The process has no
  // terminal, so its output must match an explicit 80 columns and differ from the 120-column
  // output.
  unset.unset_env.push_back("COLUMNS");
  test::RunOptions eighty;
  eighty.env.emplace_back("COLUMNS", "80");
  EXPECT_EQ(Rirazo({"mox", "sync", "--help"}, unset).err, Rirazo({"mox", "sync", "--help"}, eighty).err);
  EXPECT_NE(Rirazo({"mox", "sync", "--help"}, unset).err, sync.err);
}

TEST_F(Startup, ParseErrorsShowUsageOfTheSelectedCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string usage;
  };
  // Each error shows the usage of the deepest command reached. For example, "-e soon" fails while
  // the value is parsed, after gen_signed_url was already chosen.
  for (const auto& c : std::vector<Case>{
           {{"mox", "cp", "a"}, "usage: rirazo mox cp"},
           {{"mox", "ls", "-a", "-a"}, "usage: rirazo mox ls"},
           {{"mox", "gen_signed_url", "mox:/b/k", "-e", "soon"}, "usage: rirazo mox gen_signed_url"},
           {{"mox", "ls", "--bogus"}, "usage: rirazo mox ls"},
           {{"moxapi", "get-bucket-acl"}, "usage: rirazo moxapi get-bucket-acl"},
           {{"moxapi", "put-bucket-storage-class", "--bucket-name", "b"}, "usage: rirazo moxapi put-bucket-storage-class"},
           {{"moxprobe", "upload"}, "usage: rirazo moxprobe upload"}}) {
    auto r = Rirazo(c.args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
    EXPECT_TRUE(r.err.starts_with("rirazo: error: ")) << r.err;
    EXPECT_NE(r.err.find(c.usage), std::string::npos) << r.err;
  }
}

// The hint is the last line on standard error, after the usage.
TEST_F(Startup, MistypedWordsGetAHintAfterTheUsage) {
  for (const auto& [args, error, hint] : std::vector<std::tuple<std::vector<std::string>, std::string, std::string>>{
           {{"mox", "lss"}, "expected command but got 'lss'", "Did you mean \"ls\"?\n"},
           {{"mox", "ls", "--recursiv"}, "unknown long flag '--recursiv'", "Did you mean \"--recursive\"?\n"},
           {{"mox", "frobnicate"}, "expected command but got 'frobnicate'", ""}}) {
    auto r = Rirazo(args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("rirazo: error: " + error + "\nusage: rirazo mox")) << r.err;
    // The usage ends with a blank line. Without a hint, standard error ends in "\n\n".
    const std::string end = "\n\n" + hint;
    EXPECT_TRUE(r.err.ends_with(end)) << r.err;
    // "Did you mean" may appear only as the final hint: its offset must be size minus the hint's
    // length, and npos when no hint is expected.
    EXPECT_EQ(r.err.find("Did you mean"), hint.empty() ? std::string::npos : r.err.size() - hint.size()) << r.err;
  }
}

TEST_F(Startup, RepeatedListFlagsAndAliasesParse) {
  // These command lines are valid: they get past the parser to the command itself.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"mox", "sync", "./d", "mox:/b", "--exclude", "*.tmp", "--exclude", "*.log"},
           {"mox", "sync", "a", "b", "--concurrency", "0"},
           {"moxapi", "put-lifecycle", "--template"},
           // URL and endpoint together stop the probe before any network tool runs.
           {"moxprobe", "download", "-f", "http://127.0.0.1:1/x", "-e", "127.0.0.1"}}) {
    // Only the parser is judged here. The status is not checked, because each command may still
    // fail later for its own reasons.
    auto r = Rirazo(args);
    EXPECT_EQ(r.err.find("rirazo: error:"), std::string::npos) << testing::PrintToString(args) << r.err;
  }
}

TEST_F(Startup, HelpFacilitiesProduceUsableOutput) {
  auto man = Rirazo({"--help-man"});
  EXPECT_EQ(man.status, 0);
  EXPECT_NE(man.out.find(".TH"), std::string::npos) << man.out.substr(0, 200);
  EXPECT_NE(man.out.find("gen_signed_url"), std::string::npos);

  auto bash = Rirazo({"--completion-script-bash"});
  EXPECT_EQ(bash.status, 0);
  EXPECT_NE(bash.out.find("complete"), std::string::npos);
  auto zsh = Rirazo({"--completion-script-zsh"});
  EXPECT_EQ(zsh.status, 0);
  EXPECT_NE(zsh.out.find("compdef"), std::string::npos);

  // Completion words are listed one per line, so each expected word is matched with its newline.
  auto top = Rirazo({"--completion-bash"});
  EXPECT_EQ(top.status, 0);
  for (const std::string word : {"help", "mox", "moxapi", "moxprobe"}) {
    EXPECT_NE(top.out.find(word + "\n"), std::string::npos) << top.out;
  }
  auto mox = Rirazo({"--completion-bash", "mox", ""});
  EXPECT_NE(mox.out.find("gen_signed_url\n"), std::string::npos) << mox.out;
  EXPECT_NE(mox.out.find("sync\n"), std::string::npos) << mox.out;
}

// A fresh home for each signal. Waiting for the first prompt ensures the signal arrives during the
// dialogue, after the folder was made but before anything is written.
TEST_F(Startup, InterruptEndsWithStatusOneWithoutWriting) {
  for (int sig : {SIGINT, SIGTERM}) {
    TempDir home;
    test::Child child(test::RirazoProgram(), {"-c"}, InHome(home.path()));
    ASSERT_TRUE(child.WaitForOutput("Your Access Key ID [none]: "));
    child.Signal(sig);
    auto r = child.Wait();
    EXPECT_EQ(r.status, 1) << sig;
    // fs::is_empty throws on a missing path, so this also requires the folder to exist.
    EXPECT_TRUE(fs::is_empty(home.Sub(".go-zevcli")));
  }
}

// The HTTP library (and the thirty-odd libraries it brings) is bound only when
// a request goes out, libcrypto on the first digest: commands that send, sign
// and hash nothing start without them.
TEST_F(Startup, SharedLibrariesLoadOnlyWhenNeeded) {
  const std::string conf = home_.Sub("conf");
  fs::create_directories(conf);
  // Port 1 on loopback: the request is signed, then refused at once.
  WriteFile(conf + "/config", "[Defaults]\nDomain = 127.0.0.1:1\nRegion = bj\nAutoSwitchDomain = no\nHttps = no\n");
  WriteFile(conf + "/credentials", "[Defaults]\nAk = AKIDTEST\nSk = SECRET\n");
  struct Case {
    std::vector<std::string> args;
    bool loads;  // both libraries, or neither
  };
  const Case cases[] = {
      {{"--version"}, false},
      {{"--help"}, false},
      {{"mox", "--help"}, false},
      {{"mox", "cp"}, false},
      {{"--conf-path", conf, "mox", "ls", "mox:/b"}, true},
  };
  for (const auto& c : cases) {
    test::RunOptions options;
    // LD_DEBUG=libs makes the glibc loader log each library it looks up on standard error. A
    // library name appearing there means the library was loaded.
    options.env.emplace_back("LD_DEBUG", "libs");
    auto r = Rirazo(c.args, options);
    const std::string shown = fmt::format("{}", fmt::join(c.args, " "));
    // "mox cp" without paths stops at the parser, so it sends, signs and hashes nothing. Only the
    // ls case reaches the loopback port.
    EXPECT_EQ(r.err.find("libcurl.so") != std::string::npos, c.loads) << "libcurl: " << shown;
    EXPECT_EQ(r.err.find("libcrypto.so") != std::string::npos, c.loads) << "libcrypto: " << shown;
  }
}

}  // namespace
}  // namespace rz
