/*
 * Exercises the INI reader and writer behind the configuration files. Table-driven cases feed text
 * through ini::Parse with section bindings onto a ServerConfig, then compare the fields read or
 * the exact error text. Writer tests check which values QuoteValue wraps, that values and odd
 * subsection names survive WriteConfig followed by LoadConfig, the bytes RenderConfig lays out,
 * and the owner-only mode of the credentials file. Other tests cover a FIFO at the target path,
 * load errors that carry the path and leave the record as it was, and credentials errors that
 * quote nothing from the file.
 */
#include "conf/ini.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "conf/records.h"
#include "support/process.h"

namespace rz::conf {
namespace {

using ::testing::HasSubstr;

// Parses text as a settings file; the error text is empty on success.
std::string ParseSettings(const std::string& text, ServerConfig& cfg) {
  // Binds the plain [Defaults] section and the [Domains "name"] map section onto cfg's members.
  // The parse fills cfg directly, so each case needs a fresh ServerConfig.
  std::vector<ini::Binding> sections{ini::Bind(cfg, IniSection{"Defaults", &ServerConfig::Defaults}),
                                     ini::Bind(cfg, IniMapSection{"Domains", &ServerConfig::Domains})};
  return ini::Parse(text, sections).text();
}

// Each case gives the whole file text and the Region expected afterwards. domains defaults to
// empty, so cases without a map section need not list it.
TEST(IniReader, ValidInputs) {
  struct Case {
    std::string name;
    std::string text;
    std::string region;  // Defaults.Region as read
    std::map<std::string, std::string> domains = {};
  };
  // Worked example for "continuation keeps blanks": "ab " plus the next line "  cd ; c" joins to
  // "ab   cd " once the comment is cut. The trailing blank is then dropped, leaving three blanks
  // between ab and cd. In "quoted part inside plain text", only the quoted stretch keeps its ";".
  const std::vector<Case> cases{
      {"plain", "[Defaults]\nRegion = gz\n", "gz"},
      {"empty file", "", ""},
      {"comments and empty lines",
       "; a comment\n  # another\n\n[Defaults] ; after header\n\t\nRegion = gz # trailing\n", "gz"},
      {"names ignore case", "[defaults]\nregion = gz\n", "gz"},
      {"no blanks around =", "[DEFAULTS]\nREGION=gz\n", "gz"},
      {"semicolon ends value", "[Defaults]\nRegion = abc;def\n", "abc"},
      {"hash ends value", "[Defaults]\nRegion = abc#def\n", "abc"},
      {"trailing blanks dropped", "[Defaults]\nRegion =   a b  \t\n", "a b"},
      {"empty value", "[Defaults]\nRegion =\n", ""},
      {"empty value with blank", "[Defaults]\nRegion = \n", ""},
      {"quotes keep blanks and comment chars", "[Defaults]\nRegion = \" a;b#c \"\n", " a;b#c "},
      {"quoted empty", "[Defaults]\nRegion = \"\"\n", ""},
      {"quoted part inside plain text", "[Defaults]\nRegion = x \"y ;\" z\n", "x y ; z"},
      {"escapes in quotes", "[Defaults]\nRegion = \"q\\\"b\\\\n\\nt\\t\"\n", "q\"b\\n\nt\t"},
      {"continuation line", "[Defaults]\nRegion = ab\\\ncd\n", "abcd"},
      {"continuation keeps blanks", "[Defaults]\nRegion = ab \\\n  cd ; c\n", "ab   cd"},
      {"continuation at end of file", "[Defaults]\nRegion = ab\\", "ab"},
      {"CRLF line ends", "[Defaults]\r\nRegion = gz\r\n", "gz"},
      {"repeated section, later wins", "[Defaults]\nRegion = a\n[Domains \"x\"]\nEndpoint = e\n[Defaults]\nRegion = b\n",
       "b", {{"x", "e"}}},
      {"later value wins", "[Defaults]\nRegion = a\nRegion = b\n", "b"},
      {"subsection keeps case", "[Domains \"gz\"]\nendpoint = e1\n[Domains \"GZ\"]\nEndpoint = e2\n", "",
       {{"gz", "e1"}, {"GZ", "e2"}}},
      {"subsection escapes", "[Domains \"a\\\"b\\\\c\"]\nEndpoint = e\n", "", {{"a\"b\\c", "e"}}},
      {"blanks inside header", "[ Domains   \"x\" ] # c\nEndpoint = e\n", "", {{"x", "e"}}},
      {"header alone makes the entry", "[Domains \"x\"]\n", "", {{"x", ""}}},
      {"names with digits and dash", "[Defaults]\nRegion = r-1\n", "r-1"},
  };
  // A fresh record per case, so values from one case cannot leak into the next.
  for (const auto& c : cases) {
    ServerConfig cfg;
    EXPECT_EQ(ParseSettings(c.text, cfg), "") << c.name;
    EXPECT_EQ(cfg.Defaults.Region, c.region) << c.name;
    // Reducing Domains to name-to-Endpoint lets the comparison catch extra entries as well as
    // missing ones, such as the empty entry a lone header creates.
    std::map<std::string, std::string> domains;
    for (const auto& [k, v] : cfg.Domains) domains[k] = v.Endpoint;
    EXPECT_EQ(domains, c.domains) << c.name;
  }
}

TEST(IniReader, InvalidInputs) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // exact text
  };
  const std::vector<Case> cases{
      {"variable before header", "Region = gz\n[Defaults]\n",
       "line 1: variable \"Region\" comes before the first section header"},
      {"unknown section", "[Defaults]\nRegion = a\n\n[Other]\n", "line 4: unknown section \"Other\""},
      {"unknown variable", "[Defaults]\nColour = red\n", "line 2: unknown variable \"Colour\" in section \"Defaults\""},
      {"variable of another section", "[Domains \"x\"]\nRegion = a\n",
       "line 2: unknown variable \"Region\" in section \"Domains\""},
      {"name without =", "[Defaults]\nRegion\n", "line 2: variable \"Region\" has no \"=\""},
      {"name then comment", "[Defaults]\nRegion ; gz\n", "line 2: variable \"Region\" has no \"=\""},
      {"text after name", "[Defaults]\nRegion gz\n", "line 2: unexpected character after variable \"Region\""},
      {"name starting with digit", "[Defaults]\n1Region = a\n",
       "line 2: a variable name must begin with a letter and hold only letters, digits and \"-\""},
      {"name with underscore", "[Defaults]\nRe_gion = a\n", "line 2: unexpected character after variable \"Re\""},
      {"empty subsection", "[Domains \"\"]\n", "line 1: empty subsection name"},
      {"subsection on plain section", "[Defaults \"x\"]\n", "line 1: section \"Defaults\" takes no subsection"},
      {"map section without subsection", "[Domains]\n", "line 1: section \"Domains\" needs a subsection name"},
      {"unclosed header", "[Defaults\n", "line 1: section header has no closing \"]\""},
      {"unclosed subsection", "[Domains \"x]\n", "line 1: subsection name has no closing double quote"},
      {"bad subsection escape", "[Domains \"a\\nb\"]\n",
       "line 1: in a subsection name a backslash may only escape a double quote or a backslash"},
      {"text after header", "[Defaults] x\n", "line 1: unexpected text after the section header"},
      {"empty section name", "[]\n",
       "line 1: a section name must begin with a letter and hold only letters, digits and \"-\""},
      {"unclosed quoted value", "[Defaults]\nRegion = \"abc\n", "line 2: quoted value has no closing double quote"},
      {"bad escape in quotes", "[Defaults]\nRegion = \"a\\xb\"\n",
       "line 2: in a quoted value a backslash may only escape \", \\, n or t"},
      {"backslash inside plain value", "[Defaults]\nRegion = a\\b\n",
       "line 2: outside quotes a backslash must be the last character of the line"},
      {"error on continuation line", "[Defaults]\nRegion = a\\\nb\\c\n",
       "line 3: outside quotes a backslash must be the last character of the line"},
  };
  for (const auto& c : cases) {
    ServerConfig cfg;
    EXPECT_EQ(ParseSettings(c.text, cfg), c.error) << c.name;
  }
}

// Plain text would read back differently in these cases: outer blanks are trimmed, ";" and "#"
// start comments, and quote, backslash, tab and newline need escapes. "=" inside a value stays
// plain because only the first "=" splits name from value. The empty value writes as nothing,
// since "Region =" already reads as empty.
TEST(IniWriter, QuotesOnlyWhatWouldReadBackDifferently) {
  struct Case {
    std::string value, written;
  };
  for (const auto& c : std::vector<Case>{{"", ""},
                                         {"plain text", "plain text"},
                                         {"a=b", "a=b"},
                                         {"a;b", "\"a;b\""},
                                         {"a#b", "\"a#b\""},
                                         {" lead", "\" lead\""},
                                         {"trail\t", "\"trail\\t\""},
                                         {"q\"b", "\"q\\\"b\""},
                                         {"back\\slash", "\"back\\\\slash\""},
                                         {"two\nlines", "\"two\\nlines\""}}) {
    EXPECT_EQ(ini::QuoteValue(c.value), c.written) << c.value;
  }
}

// The values cover what the reader alters when unquoted: comment signs, outer blanks, quotes, a
// trailing backslash that would read as a continuation, line breaks, tabs, a carriage return, a
// leading "=" and non-ASCII bytes.
TEST(IniWriter, EveryValueReadsBackUnchanged) {
  test::TempDir dir;
  const std::string path = dir.Sub("config");
  ServerConfig written;
  const std::vector<std::string> values{"", "plain", "a;b#c", "  blanks  ", "q\"uo\"te", "C:\\dir\\", "x\ny\tz",
                                        "\"", "cr\r", "= starts with equals", "ünïcode"};
  // IniKeys pairs each Defaults key name with a member pointer. Only as many values as there are
  // keys go into Defaults, but every value also becomes the endpoint of domain "r<i>".
  auto keys = ServerDefaultsCfg::IniKeys();
  for (size_t i = 0; i < values.size(); ++i) {
    if (i < keys.size()) written.Defaults.*keys[i].member = values[i];
    written.Domains["r" + std::to_string(i)].Endpoint = values[i];
  }
  written.Domains["odd \"name\" \\ here"].Endpoint = "e";
  // WriteConfig and LoadConfig return an Error that is false on success, so ASSERT_FALSE means the
  // step worked. On failure the file text is printed to help.
  ASSERT_FALSE(WriteConfig(path, written));
  ServerConfig read;
  ASSERT_FALSE(LoadConfig(path, read)) << test::ReadFile(path);
  EXPECT_EQ(read, written) << test::ReadFile(path);
}

// An empty name would write [Domains ""], which the reader rejects. A line break cannot be escaped
// in a subsection name, where only quote and backslash may be. In both cases RenderConfig yields
// no text rather than a file that will not load.
TEST(IniWriter, RefusesEntryNamesThatCannotBeRead) {
  for (const std::string name : {"", "line\nbreak"}) {
    ServerConfig cfg;
    cfg.Domains[name].Endpoint = "e";
    EXPECT_FALSE(RenderConfig(cfg).has_value()) << name;
  }
}

// Defaults keys come out in the fixed IniKeys order, each present even when empty. One block per
// domain follows in map order: "gz" precedes "zz" although inserted after it. A blank line ends
// each block.
TEST(IniWriter, SettingsFileBytes) {
  ServerConfig cfg;
  cfg.Defaults.Domain = "d.example";
  cfg.Defaults.Region = "gz";
  cfg.Defaults.Https = "yes";
  cfg.Domains["zz"].Endpoint = "z.example";
  cfg.Domains["gz"].Endpoint = "g.example";
  auto text = RenderConfig(cfg);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "[Defaults]\n"
            "Domain = d.example\n"
            "Region = gz\n"
            "AutoSwitchDomain = \n"
            "BreakpointFileExpiration = \n"
            "Https = yes\n"
            "MultiUploadThreadNum = \n"
            "SyncProcessingNum = \n"
            "MultiUploadPartSize = \n"
            "\n"
            "[Domains \"gz\"]\n"
            "Endpoint = g.example\n"
            "\n"
            "[Domains \"zz\"]\n"
            "Endpoint = z.example\n"
            "\n");
}

// The longer old content checks that the file is truncated. Setting 0644 first checks that
// OwnerOnly forces 0600 on a file that already exists.
TEST(IniWriter, CredentialsFileBytesAndOwnerOnlyMode) {
  test::TempDir dir;
  const std::string path = dir.Sub("credentials");
  test::WriteFile(path, "old content that is longer than the new one\n");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  CredentialCfg cfg{{"AK1", "SK1"}};
  ASSERT_FALSE(WriteConfig(path, cfg, ini::FileAccess::OwnerOnly));
  EXPECT_EQ(test::ReadFile(path), "[Defaults]\nAk = AK1\nSk = SK1\n\n");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A FIFO in the file's place, with or without someone reading it, gets
// nothing written into it and never holds the writer.
TEST(IniWriter, RefusesWhatIsNoRegularFile) {
  test::TempDir dir;
  const std::string path = dir.Sub("credentials");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const CredentialCfg cfg{{"AK1", "Zq9SeCrEt"}};
  for (const bool reading : {false, true}) {
    // O_NONBLOCK lets the test open a reader without waiting for a writer. Without a reader, a
    // writer's blocking open of a FIFO would wait indefinitely.
    const int reader = reading ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    ASSERT_EQ(reader >= 0, reading);
    // Runs the write on another thread, so a hang shows up as a timeout rather than a stuck test.
    auto written = std::async(std::launch::async, [&] { return WriteConfig(path, cfg, ini::FileAccess::OwnerOnly); });
    int late_reader = -1;  // lets a writer stuck in open go on, so the test fails instead of hanging
    if (written.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
      ADD_FAILURE() << "writing hangs, reader open: " << reading;
      late_reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    EXPECT_EQ(written.get().text(), "open " + path + ": not a regular file") << "reader open: " << reading;
    char buf[64];
    // On a non-blocking FIFO, read gives 0 once no writer is left and -1 when nothing is queued;
    // both mean no byte arrived.
    for (const int fd : {reader, late_reader}) {
      if (fd < 0) continue;
      EXPECT_LE(::read(fd, buf, sizeof buf), 0) << "nothing reached the FIFO";
      ::close(fd);
    }
  }
}

TEST(IniLoad, ErrorsNameTheFileAndKeepTheRecord) {
  test::TempDir dir;
  const std::string path = dir.Sub("config");
  test::WriteFile(path, "[Defaults]\nRegion = changed\nBogus = 1\n");
  ServerConfig cfg;
  cfg.Defaults.Region = "before";
  Error err = LoadConfig(path, cfg);
  EXPECT_EQ(err.text(), path + ": line 3: unknown variable \"Bogus\" in section \"Defaults\"");
  EXPECT_EQ(cfg.Defaults.Region, "before");

  // A missing file reports IsNotExist, so callers can treat absence apart from damage. A directory
  // at the path gives an error that still names it.
  Error missing = LoadConfig(dir.Sub("missing"), cfg);
  EXPECT_TRUE(missing.IsNotExist()) << missing.text();
  EXPECT_THAT(LoadConfig(dir.path(), cfg).text(), HasSubstr(dir.path()));
}

// The credentials file holds the secret, and a secret that slipped onto a line
// of its own reads as a name; its errors name the line and the fault only.
TEST(IniLoad, CredentialsErrorsQuoteNothingOfTheFile) {
  // The expected messages swap each name for "a variable" and drop it from unknown-variable and
  // unknown-section messages, so none of the secret can reach the output.
  const std::string secret = "Zq7VfGsHvMloly33";
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // after "<path>: "
  };
  const std::vector<Case> cases{
      {"secret on the line after Sk =", "[Defaults]\nAk = AK\nSk =\n" + secret + "\n", "line 4: a variable has no \"=\""},
      {"secret then a comment", "[Defaults]\nSk =\n" + secret + " ; pasted\n", "line 3: a variable has no \"=\""},
      {"secret with signs", "[Defaults]\nSk =\nZq9/SeCrEt+Value77\n",
       "line 3: unexpected character after a variable name"},
      {"secret before any header", secret + "\n[Defaults]\n", "line 1: a variable comes before the first section header"},
      {"secret as a key", "[Defaults]\n" + secret + " = x\n", "line 2: unknown variable in section \"Defaults\""},
      {"secret as a section", "[" + secret + "]\nSk = x\n", "line 1: unknown section"},
  };
  test::TempDir dir;
  const std::string path = dir.Sub("credentials");
  for (const auto& c : cases) {
    test::WriteFile(path, c.text);
    CredentialCfg cfg;
    EXPECT_EQ(LoadConfig(path, cfg).text(), path + ": " + c.error) << c.name;
  }

  // The settings file keeps naming what it could not read.
  test::WriteFile(path, "[Defaults]\nRegion =\nZq9Name\n");
  // The same malformed line in a settings record still quotes the name. Redaction therefore
  // follows the record type loaded, not the file's path.
  ServerConfig settings;
  EXPECT_EQ(LoadConfig(path, settings).text(), path + ": line 3: variable \"Zq9Name\" has no \"=\"");
}

}  // namespace
}  // namespace rz::conf
