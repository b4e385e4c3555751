/*
 * Drives ConfigInteractive, the question-and-answer dialogue that edits a configuration folder,
 * over string streams inside a temporary HOME. Tests prepare the folder's credentials and config
 * files, feed one line per question, and check the printed prompts and messages, the file bytes,
 * and what LoadFolder reads back. MaskSecret is tested on its own for hiding a secret character by
 * character. The fixture's Reload switches to a fresh folder, so cases within one test never see
 * each other's files.
 */
#include "conf/interactive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "conf/config.h"
#include "home_fixture.h"

namespace rz::conf {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Ten prompts in question order; "%s" stands for the value in effect. Questions 5 and 7 lack a
// trailing ": ", so a message or the next prompt follows straight after the bracket.
const char* const kPrompts[] = {
    "Your Access Key ID [%s]: ",
    "Your Secret Access Key ID [%s]: ",
    "Default Region Name [%s]: ",
    "Default Domain [%s]: ",
    "Default use auto switch domain [%s]",
    "Default breakpoint_file_expiration [%s] days: ",
    "Default use https protocol [%s]",
    "Default multi upload thread num [%s]: ",
    "Default sync processing num [%s]: ",
    "Default multi upload part size [%s] MB (Must be positive integer and equal or greater than 1) : ",
};

// question is 1-based and only the first "%s" is replaced. For example, Prompt(3, "bj") gives
// "Default Region Name [bj]: ".
std::string Prompt(int question, const std::string& shown) {
  std::string text = kPrompts[question - 1];
  return text.replace(text.find("%s"), 2, shown);
}

class ConfigInteractiveTest : public HomeFixture {
 protected:
  // Runs the dialogue in a folder of its own; answers[i] answers question i+1.
  std::string Run(const std::vector<std::string>& answers) {
    std::string input;
    for (const auto& a : answers) input += a + "\n";
    return RunRaw(input);
  }
  // Takes input verbatim, for closed input or lines that break the one-answer-per-line pattern.
  std::string RunRaw(const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    ConfigInteractive(folder_, in, out);
    return out.str();
  }
  std::string Settings() const { return test::ReadFile(folder_ + "/config"); }
  bool Exists(const std::string& name) const { return fs::exists(folder_ + "/" + name); }
  // The folder as the next run finds it.
  Folder Loaded() const {
    auto f = LoadFolder(folder_);
    if (!f) ADD_FAILURE() << f.error().text();
    return f ? *f : Folder{};
  }
  // Points at "run<N>" under HOME without creating it, so a run starts with no files unless the
  // test writes some.
  void Reload() { folder_ = home() + "/run" + std::to_string(++runs_); }

  // The fixture's SetUp must come first, because home() is the temporary HOME it installs.
  void SetUp() override {
    HomeFixture::SetUp();
    Reload();
  }

  std::string folder_;
  int runs_ = 0;
};

// With no input, every question reads end of input. All ten prompts print back to back with no
// newline, each showing its built-in default, and neither file is created.
TEST_F(ConfigInteractiveTest, ClosedInputPrintsTenPromptsOnOneLineAndWritesNothing) {
  std::string out = RunRaw("");
  EXPECT_EQ(out, Prompt(1, "none") + Prompt(2, "none") + Prompt(3, "bj") + Prompt(4, "bj.mox.zevcloud.cn") +
                     Prompt(5, "yes") + Prompt(6, "7") + Prompt(7, "no") + Prompt(8, "10") + Prompt(9, "10") +
                     Prompt(10, "10"));
  EXPECT_FALSE(Exists("config"));
  EXPECT_FALSE(Exists("credentials"));
}

// Answers of blanks count as Enter. Since nothing changes, the hand-written file keeps its comment
// and lower-case names: the file is only rewritten when a value changes.
TEST_F(ConfigInteractiveTest, EnterEverywhereChangesNothing) {
  fs::create_directories(folder_);
  test::WriteFile(folder_ + "/config", "# hand written\n[defaults]\nregion = gz\n");
  Run(std::vector<std::string>(10, "  "));
  EXPECT_EQ(Settings(), "# hand written\n[defaults]\nregion = gz\n");
  EXPECT_FALSE(Exists("credentials"));
}

// Answers are trimmed (" AKID " is stored as "AKID"), yes/no words are stored in lower case ("YES"
// as "yes", "Y" as "y"), and numbers keep their sign as typed. An empty Domain answer is written
// as an empty value.
TEST_F(ConfigInteractiveTest, FirstConfigurationWritesBothFiles) {
  std::string out = Run({" AKID ", "secretkey1234", "gz", "", "YES", "-1", "Y", "4", "+5", "16"});
  EXPECT_THAT(out, HasSubstr(Prompt(10, "10")));
  EXPECT_EQ(test::ReadFile(folder_ + "/credentials"), "[Defaults]\nAk = AKID\nSk = secretkey1234\n\n");
  EXPECT_EQ(Settings(),
            "[Defaults]\n"
            "Domain = \n"
            "Region = gz\n"
            "AutoSwitchDomain = yes\n"
            "BreakpointFileExpiration = -1\n"
            "Https = y\n"
            "MultiUploadThreadNum = 4\n"
            "SyncProcessingNum = +5\n"
            "MultiUploadPartSize = 16\n"
            "\n");
}

// Values shown are those in effect: "YES" in the file shows as "yes". The secret shows as four
// stars plus its last four characters, and its first four never reach the output.
TEST_F(ConfigInteractiveTest, ShowsValuesInEffectWithTheSecretMasked) {
  fs::create_directories(folder_);
  test::WriteFile(folder_ + "/credentials", "[Defaults]\nAk = AK\nSk = abcdefgh\n");
  test::WriteFile(folder_ + "/config", "[Defaults]\nHttps = YES\nMultiUploadThreadNum = 3\n");
  std::string out = RunRaw("");
  EXPECT_THAT(out, HasSubstr(Prompt(1, "AK") + Prompt(2, "****efgh")));
  EXPECT_THAT(out, HasSubstr(Prompt(7, "yes") + Prompt(8, "3")));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("abcd")));
}

// Up to four characters, a secret becomes exactly four stars, hiding its length. Beyond that the
// length is kept: "0123456789" has 10 characters, so it shows 6 stars and "6789".
TEST(MaskSecret, HidesAllButTheLastFour) {
  struct Case {
    std::string secret, shown;
  };
  for (const auto& c : std::vector<Case>{{"a", "****"}, {"abcd", "****"}, {"abcde", "*bcde"}, {"0123456789", "******6789"}}) {
    EXPECT_EQ(MaskSecret(c.secret), c.shown) << c.secret;
  }
}

// Characters are whole UTF-8 sequences: one "*" each, and the four shown keep
// all their bytes. A byte that starts no valid sequence counts as one.
TEST(MaskSecret, CountsCharactersNotBytes) {
  struct Case {
    std::string name, secret, shown;
  };
  // In "cut sequence", two bytes of an unfinished three-byte sequence each count as one character,
  // so six characters give two stars and "abcd".
  const std::vector<Case> cases{
      {"two-byte first of four", "\u00e9abc", "****"},
      {"two-byte first of five", "\u00e9abcd", "*abcd"},
      {"two-byte among the last four", "abcd\u00e9", "*bcd\u00e9"},
      {"three-byte characters", "\u65e5\u672c\u8a9e\u306e\u30ad\u30fc", "**\u8a9e\u306e\u30ad\u30fc"},
      {"four-byte characters", "\U0001F511xy\U0001F512z1", "**y\U0001F512z1"},
      {"lone continuation byte", "\x80" "abcd", "*abcd"},
      {"cut sequence", "\xe6\x97" "abcd", "**abcd"},
      {"overlong lead byte", "\xc0\xafwxyz", "**wxyz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskSecret(c.secret), c.shown) << c.name;
  }
}

// "none" in any letter case clears a stored value, while an empty answer keeps it, as Domain stays
// d.local. With Region cleared, the chain falls back to the built-in "bj".
TEST_F(ConfigInteractiveTest, NoneClearsKeys) {
  Run({"AK", "SK", "gz", "d.local", "no"});
  Run({"NONE", "none", "NoNe", "", "None"});
  EXPECT_EQ(test::ReadFile(folder_ + "/credentials"), "[Defaults]\nAk = \nSk = \n\n");
  EXPECT_THAT(Settings(), HasSubstr("Domain = d.local\nRegion = \nAutoSwitchDomain = \n"));
  auto server = Loaded().ServerConfigProvider;
  EXPECT_EQ(server->GetRegion().value, "bj");
}

// Each case starts from a settings file holding `before`, gives one answer to
// one question and checks what follows the prompt and the key text afterwards.
TEST_F(ConfigInteractiveTest, AnswersAreValidatedPerQuestion) {
  // before is the key's text in the file and shown is what the prompt displays. An empty before
  // shows the built-in default, such as 10 threads. after is the text stored once the run ends.
  struct Case {
    int question;
    std::string key;
    std::string before;
    std::string shown;
    std::string answer;
    std::string message;  // printed right after the prompt, "" for none
    std::string after;
  };
  auto yesno = [](const std::string& a) {
    return "Only support 'no' and 'yes', [" + a + "] is invalid, default value is used.\n";
  };
  // On an invalid answer, yes/no and expiration answers clear the stored value so the default
  // applies. The three counts keep their previous value instead. A 20-digit part size overflows
  // and is refused like 0.
  const std::vector<Case> cases{
      {5, "AutoSwitchDomain", "no", "no", "YES", "", "yes"},
      {5, "AutoSwitchDomain", "no", "no", "Y", "", "y"},
      {5, "AutoSwitchDomain", "no", "no", "true", yesno("true"), ""},
      {7, "Https", "yes", "yes", "No", "", "no"},
      {7, "Https", "yes", "yes", "1", yesno("1"), ""},
      {6, "BreakpointFileExpiration", "3", "3", "-1", "", "-1"},
      {6, "BreakpointFileExpiration", "3", "3", "+30", "", "+30"},
      {6, "BreakpointFileExpiration", "3", "3", "-2",
       "File expiration must be positive integer, [-2] is not valid. default value is used.\n", ""},
      {6, "BreakpointFileExpiration", "3", "3", "week",
       "File expiration must be positive integer, [week] is not valid. default value is used.\n", ""},
      {8, "MultiUploadThreadNum", "4", "4", "0",
       "Input multi upload thread num must be a positive integer, [0] is not valid, default multi upload thread num "
       "[4] is used\n",
       "4"},
      {8, "MultiUploadThreadNum", "", "10", "-3",
       "Input multi upload thread num must be a positive integer, [-3] is not valid, default multi upload thread num "
       "[10] is used\n",
       ""},
      {8, "MultiUploadThreadNum", "4", "4", "12", "", "12"},
      {9, "SyncProcessingNum", "2", "2", "+5", "", "+5"},
      {9, "SyncProcessingNum", "2", "2", "x",
       "Input sync processing num must be a positive integer, [x] is not valid, default value [2] is used\n", "2"},
      {10, "MultiUploadPartSize", "8", "8", "0",
       "Input multi upload part size must be a positive integer and equal or greater than 1, [0] is not valid, "
       "default multi upload part size [8] is used\n",
       "8"},
      {10, "MultiUploadPartSize", "8", "8", "99999999999999999999",
       "Input multi upload part size must be a positive integer and equal or greater than 1, [99999999999999999999] "
       "is not valid, default multi upload part size [8] is used\n",
       "8"},
      {10, "MultiUploadPartSize", "8", "8", "none", "", ""},
  };
  for (const auto& c : cases) {
    Reload();
    fs::create_directories(folder_);
    test::WriteFile(folder_ + "/config", "[Defaults]\n" + c.key + " = " + c.before + "\n");
    // Ten answers, all empty except the one under test, so only that question can change anything.
    std::vector<std::string> answers(10);
    answers[c.question - 1] = c.answer;
    std::string out = Run(answers);

    const std::string name = std::to_string(c.question) + " <- " + c.answer;
    // What the next prompt starts with, up to its shown value.
    std::string next = c.question < 10 ? kPrompts[c.question] : "";
    next = next.substr(0, next.find("[%s]"));
    const std::string expected = Prompt(c.question, c.shown) + c.message + next;
    EXPECT_NE(out.find(expected), std::string::npos) << name << "\n" << out;
    if (c.question == 10) {
      EXPECT_TRUE(out.ends_with(expected)) << name;
    }

    std::string stored = "(no such key)";
    for (const auto& key : ServerDefaultsCfg::IniKeys()) {
      // Reads the stored text through the member pointer of the key whose name matches the case.
      if (key.name == c.key) stored = Loaded().serverConfigFileProvider->cfg().Defaults.*key.member;
    }
    EXPECT_EQ(stored, c.after) << name;
    const bool changed = c.after != c.before;
    EXPECT_EQ(Settings().find(c.key + " = " + c.after + "\n") != std::string::npos, true) << name << "\n" << Settings();
    // A rewritten file starts with "[Defaults]\nDomain = \n" because the writer emits every key in
    // fixed order. The hand-written file starts with the tested key, so this detects whether a
    // rewrite happened.
    EXPECT_EQ(Settings().starts_with("[Defaults]\nDomain = \n"), changed) << name << ": rewritten only when changed";
  }
}

// A line one byte over kMaxAnswerLine is dropped as an empty answer but still consumed, so the
// next line answers question 2. A line of exactly the limit is kept whole.
TEST_F(ConfigInteractiveTest, OverlongLineIsAnEmptyAnswerAndTheDialogueGoesOn) {
  std::string input = std::string(kMaxAnswerLine + 1, 'k') + "\n" + std::string(kMaxAnswerLine, 's') + "\ngz\n";
  RunRaw(input);
  EXPECT_EQ(Loaded().credentialFileProvider->cfg().Defaults.Ak, "");
  EXPECT_EQ(Loaded().credentialFileProvider->cfg().Defaults.Sk, std::string(kMaxAnswerLine, 's'));
  EXPECT_EQ(Loaded().serverConfigFileProvider->cfg().Defaults.Region, "gz");
}

// A directory named "config" makes the folder unloadable. ConfigInteractive throws FatalFailure
// before printing any prompt.
TEST_F(ConfigInteractiveTest, UnloadableFolderFailsBeforeAnyPrompt) {
  fs::create_directories(folder_ + "/config");
  std::istringstream in;
  std::ostringstream out;
  EXPECT_THROW(ConfigInteractive(folder_, in, out), FatalFailure);
  EXPECT_EQ(out.str(), "");
}

// The dialogue is the way out of a settings file the loader refuses: it starts,
// shows the default for the refused number, keeps every other setting and the
// credentials, and leaves a file the next run accepts.
TEST_F(ConfigInteractiveTest, RefusedNumberIsRepairedAndTheRestKept) {
  // message is the loader's check text for the bad value; shown is the built-in default the prompt
  // offers in its place.
  struct Case {
    std::string key, value;
    int question;
    std::string shown;
    std::string message;
  };
  const Case cases[] = {
      {"MultiUploadThreadNum", "0", 8, "10", "Multi upload thread number must be integer and  greater than zero!"},
      {"SyncProcessingNum", "x", 9, "10", "the number of sync processing must greater than zero!"},
      {"MultiUploadPartSize", "-3", 10, "10", "part size must greater than zero!"},
      {"BreakpointFileExpiration", "-2", 6, "7",
       "BreakpointFileExpiration must be integer, and equalor greater than -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Reload();
    fs::create_directories(folder_);
    test::WriteFile(folder_ + "/credentials", "[Defaults]\nAk = AK1\nSk = secret99\n");
    test::WriteFile(folder_ + "/config", "[Defaults]\nDomain = 127.0.0.1:4000\nRegion = gz\n" + c.key + " = " +
                                             c.value + "\n[Domains \"gz\"]\nEndpoint = 127.0.0.1:4001\n");
    ASSERT_FALSE(LoadFolder(folder_).has_value()) << "the file must be one the loader refuses";

    std::string out = RunRaw("");

    // The loader's refusal prints with the file and the offending line, and the dialogue then goes
    // on to the prompts.
    EXPECT_THAT(out, HasSubstr(c.message + "\nin " + folder_ + "/config: [Defaults] " + c.key + " = " + c.value));
    EXPECT_THAT(out, HasSubstr(Prompt(c.question, c.shown)));
    // Even with closed input, the folder afterwards loads and keeps the domain, region, endpoint
    // and both keys.
    Folder next = Loaded();
    ASSERT_TRUE(next.serverConfigFileProvider);
    const auto& cfg = next.serverConfigFileProvider->cfg();
    EXPECT_EQ(cfg.Defaults.Domain, "127.0.0.1:4000");
    EXPECT_EQ(cfg.Defaults.Region, "gz");
    EXPECT_EQ(cfg.Domains.at("gz").Endpoint, "127.0.0.1:4001");
    EXPECT_EQ(next.credentialFileProvider->cfg().Defaults.Ak, "AK1");
    EXPECT_EQ(next.credentialFileProvider->cfg().Defaults.Sk, "secret99");
  }
}

// An answer to the refused question replaces the bad "0" directly.
TEST_F(ConfigInteractiveTest, AnswerToTheRefusedNumberIsStored) {
  fs::create_directories(folder_);
  test::WriteFile(folder_ + "/config", "[Defaults]\nMultiUploadThreadNum = 0\n");
  Run({"", "", "", "", "", "", "", "4"});
  EXPECT_EQ(Loaded().serverConfigFileProvider->cfg().Defaults.MultiUploadThreadNum, "4");
}

}  // namespace
}  // namespace rz::conf
