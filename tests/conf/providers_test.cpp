/*
 * Tests what answers configuration questions: the yes/no and decimal parsers, the file-backed
 * server and credential providers, chains that ask providers in turn, and the check that refuses
 * bad numbers. A chain of a file provider then the default provider shows which file values are
 * taken. A provider that answers nothing shows the chain's fatal last resort. File provider tests
 * also cover dirty tracking, saving, and loading with and without the check.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "conf/credential.h"
#include "conf/server.h"
#include "support/process.h"

namespace rz::conf {
namespace {

// The record is handed in directly, so these tests need no file on disk.
ChainServerConfigProvider ChainOver(ServerConfig cfg) {
  return ChainServerConfigProvider({std::make_shared<FileServerConfigProvider>("unused", std::move(cfg)),
                                    std::make_shared<DefaultServerConfigProvider>()});
}

// Only the exact lower, capitalised or upper forms count. "Y" and "N" alone, mixed case, "true"
// and blank-led text give nullopt.
TEST(Values, YesNoWords) {
  for (const auto* yes : {"y", "yes", "Yes", "YES"}) EXPECT_EQ(ParseYesNo(yes), true) << yes;
  for (const auto* no : {"n", "no", "No", "NO"}) EXPECT_EQ(ParseYesNo(no), false) << no;
  for (const auto* other : {"Y", "N", "yES", "nO", "true", "", " yes"}) EXPECT_EQ(ParseYesNo(other), std::nullopt) << other;
  EXPECT_EQ(BOOL_TO_STRING[true], "yes");
  EXPECT_EQ(BOOL_TO_STRING[false], "no");
}

// An optional sign followed by decimal digits only; leading zeros are fine. The whole int64 range
// parses, and one past the maximum gives nullopt instead of wrapping.
TEST(Values, DecimalIntegers) {
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  };
  for (const auto& c : std::vector<Case>{{"0", 0},
                                         {"+5", 5},
                                         {"-1", -1},
                                         {"007", 7},
                                         {"9223372036854775807", INT64_MAX},
                                         {"-9223372036854775808", INT64_MIN},
                                         {"9223372036854775808", std::nullopt},
                                         {"", std::nullopt},
                                         {"+", std::nullopt},
                                         {"-", std::nullopt},
                                         {"1.5", std::nullopt},
                                         {" 1", std::nullopt},
                                         {"1 ", std::nullopt},
                                         {"0x10", std::nullopt},
                                         {"+-1", std::nullopt},
                                         {"1e3", std::nullopt}}) {
    EXPECT_EQ(ParseDecimalInteger(c.text), c.want) << c.text;
  }
}

// An empty file leaves every answer unfound, so the chain falls through to the defaults.
// GetDomainByRegion on the file alone still answers from the built-in table.
TEST(ServerProviders, EmptyFileAnswersTheBuiltInDefaults) {
  auto chain = ChainOver({});
  EXPECT_EQ(chain.GetDomain().value, "bj.mox.zevcloud.cn");
  EXPECT_EQ(chain.GetRegion().value, "bj");
  EXPECT_TRUE(chain.GetUseAutoSwitchDomain().value);
  EXPECT_FALSE(chain.GetUseHttpsProtocol().value);
  EXPECT_EQ(chain.GetBreakpointFileExpiration().value, 7);
  EXPECT_EQ(chain.GetMultiUploadThreadNum().value, 10);
  EXPECT_EQ(chain.GetMultiUploadPartSize().value, 10);
  EXPECT_EQ(chain.GetSyncProcessingNum().value, 10);

  FileServerConfigProvider file("unused");
  EXPECT_FALSE(file.GetDomain().found);
  EXPECT_FALSE(file.GetRegion().found);
  EXPECT_FALSE(file.GetUseAutoSwitchDomain().found);
  EXPECT_FALSE(file.GetUseHttpsProtocol().found);
  EXPECT_FALSE(file.GetBreakpointFileExpiration().found);
  EXPECT_FALSE(file.GetMultiUploadThreadNum().found);
  EXPECT_FALSE(file.GetMultiUploadPartSize().found);
  EXPECT_FALSE(file.GetSyncProcessingNum().found);
  EXPECT_EQ(file.GetDomainByRegion("bj").value, "bj.mox.zevcloud.cn") << "the built-in table answers";
}

// A file value counts only when it parses. "Y" is no yes/no word, so the file reports not found
// and the chain's default true applies. In the second half, "maybe", "-2" and "0" fall back to
// defaults false, 7 and 10, while "no" is taken.
TEST(ServerProviders, FileValuesAnswerWhenTheyMakeSense) {
  ServerConfig cfg;
  cfg.Defaults = {.Domain = "d.local",
                  .Region = "gz",
                  .AutoSwitchDomain = "Y",
                  .BreakpointFileExpiration = "-1",
                  .Https = "YES",
                  .MultiUploadThreadNum = "+3",
                  .SyncProcessingNum = "4",
                  .MultiUploadPartSize = "5"};
  auto chain = ChainOver(cfg);
  EXPECT_EQ(chain.GetDomain().value, "d.local");
  EXPECT_EQ(chain.GetRegion().value, "gz");
  EXPECT_TRUE(chain.GetUseAutoSwitchDomain().value) << "Y is no yes/no word: the default applies";
  EXPECT_FALSE(FileServerConfigProvider("", cfg).GetUseAutoSwitchDomain().found);
  EXPECT_TRUE(chain.GetUseHttpsProtocol().value);
  EXPECT_EQ(chain.GetBreakpointFileExpiration().value, -1);
  EXPECT_EQ(chain.GetMultiUploadThreadNum().value, 3);
  EXPECT_EQ(chain.GetSyncProcessingNum().value, 4);
  EXPECT_EQ(chain.GetMultiUploadPartSize().value, 5);

  cfg.Defaults.AutoSwitchDomain = "no";
  cfg.Defaults.Https = "maybe";
  cfg.Defaults.BreakpointFileExpiration = "-2";
  cfg.Defaults.MultiUploadThreadNum = "0";
  auto other = ChainOver(cfg);
  EXPECT_FALSE(other.GetUseAutoSwitchDomain().value);
  EXPECT_FALSE(other.GetUseHttpsProtocol().value);
  EXPECT_EQ(other.GetBreakpointFileExpiration().value, 7);
  EXPECT_EQ(other.GetMultiUploadThreadNum().value, 10);
}

// Lookup in Domains matches case exactly, so "GZ" misses "gz". An empty Endpoint, as for "su",
// counts as missing. The file alone answers "yq" from the built-in table but not "xx" or "", which
// the chain answers from its default pattern or the "bj" host.
TEST(ServerProviders, DomainByRegion) {
  ServerConfig cfg;
  cfg.Domains["gz"].Endpoint = "e1";
  cfg.Domains["su"].Endpoint = "";
  cfg.Domains["mine"].Endpoint = "e2";
  auto chain = ChainOver(cfg);
  struct Case {
    std::string region, want;
  };
  for (const auto& c : std::vector<Case>{{"gz", "e1"},
                                         {"GZ", "GZ.mox.zevcloud.cn"},
                                         {"su", "su.mox.zevcloud.cn"},
                                         {"mine", "e2"},
                                         {"hk02", "hk02.mox.zevcloud.cn"},
                                         {"xx", "xx.mox.zevcloud.cn"},
                                         {"", "bj.mox.zevcloud.cn"}}) {
    EXPECT_EQ(chain.GetDomainByRegion(c.region).value, c.want) << c.region;
  }
  FileServerConfigProvider file("", cfg);
  EXPECT_FALSE(file.GetDomainByRegion("").found);
  EXPECT_FALSE(file.GetDomainByRegion("xx").found);
  EXPECT_EQ(file.GetDomainByRegion("yq").value, "yq.mox.zevcloud.cn");
}

// A Domain of one's own (an emulator, a private deployment) with no per-region
// table serves every region; the maker's hosts keep the built-in table.
TEST(ServerProviders, OwnDomainWithoutTableServesEveryRegion) {
  struct Case {
    std::string domain;
    bool withTable;
    std::string region, want;
  };
  // A Domain outside the built-in host family, with no Domains entries, answers every region, but
  // an empty region still gets bj's host. Once any entry exists, unlisted regions use the built-in
  // pattern. A built-in host in any case, with scheme, port or path, keeps the table.
  for (const auto& c : std::vector<Case>{
           {"127.0.0.1:9000", false, "bj", "127.0.0.1:9000"},
           {"127.0.0.1:9000", false, "gz", "127.0.0.1:9000"},
           {"http://[::1]:9000", false, "xx", "http://[::1]:9000"},
           {"store.example:80", false, "su", "store.example:80"},
           {"127.0.0.1:9000", true, "gz", "gz.mox.zevcloud.cn"},
           {"127.0.0.1:9000", true, "mine", "e1"},
           {"bj.mox.zevcloud.cn", false, "gz", "gz.mox.zevcloud.cn"},
           {"https://GZ.MOX.ZEVCLOUD.CN:443/", false, "bj", "bj.mox.zevcloud.cn"},
           {"mox.zevcloud.cn", false, "gz", "gz.mox.zevcloud.cn"},
           {"", false, "gz", "gz.mox.zevcloud.cn"},
           {"127.0.0.1:9000", false, "", "bj.mox.zevcloud.cn"},
       }) {
    ServerConfig cfg;
    cfg.Defaults.Domain = c.domain;
    if (c.withTable) cfg.Domains["mine"].Endpoint = "e1";
    EXPECT_EQ(ChainOver(cfg).GetDomainByRegion(c.region).value, c.want) << c.domain << " " << c.region;
  }
}

// Checks run in the order expiration, threads, sync, part, and only the first failure is reported.
// For "-2","0","0","0" only the expiration message appears. Empty values pass, and " 3" fails
// because no blanks are trimmed.
TEST(ServerProviders, CheckConfigMessages) {
  struct Case {
    std::string expiration, threads, sync, part, message;
  };
  for (const auto& c : std::vector<Case>{
           {"", "", "", "", ""},
           {"-1", "1", "1", "1", ""},
           {"-2", "0", "0", "0", "BreakpointFileExpiration must be integer, and equalor greater than -1"},
           {"x", "", "", "", "BreakpointFileExpiration must be integer, and equalor greater than -1"},
           {"7", "0", "0", "0", "Multi upload thread number must be integer and  greater than zero!"},
           {"", "1.0", "", "", "Multi upload thread number must be integer and  greater than zero!"},
           {"", "", "-1", "0", "the number of sync processing must greater than zero!"},
           {"", "", "", "0", "part size must greater than zero!"},
           {"", "", "", " 3", "part size must greater than zero!"},
       }) {
    ServerConfig cfg;
    cfg.Defaults.BreakpointFileExpiration = c.expiration;
    cfg.Defaults.MultiUploadThreadNum = c.threads;
    cfg.Defaults.SyncProcessingNum = c.sync;
    cfg.Defaults.MultiUploadPartSize = c.part;
    EXPECT_EQ(checkConfig(cfg).text(), c.message) << c.expiration << "|" << c.threads << "|" << c.sync << "|" << c.part;
  }
}

// A provider that knows nothing, to reach the chain's last resort.
class Silent final : public ServerConfigProviderInterface, public CredentialProviderInterface {
 public:
  // Every override returns a default-constructed Answer, which the chain treats as unanswered.
  Answer<int64_t> GetBreakpointFileExpiration() const override { return {}; }
  Answer<std::string> GetDomain() const override { return {}; }
  Answer<std::string> GetDomainByRegion(const std::string&) const override { return {}; }
  Answer<int64_t> GetMultiUploadPartSize() const override { return {}; }
  Answer<int64_t> GetMultiUploadThreadNum() const override { return {}; }
  Answer<std::string> GetRegion() const override { return {}; }
  Answer<int64_t> GetSyncProcessingNum() const override { return {}; }
  Answer<bool> GetUseAutoSwitchDomain() const override { return {}; }
  Answer<bool> GetUseHttpsProtocol() const override { return {}; }
  Answer<std::string> GetAccessKey() const override { return {}; }
  Answer<std::string> GetSecretKey() const override { return {}; }
};

// Turns a FatalFailure into its message and a normal return into "no failure". Any other exception
// escapes to the test.
std::string FailureOf(const std::function<void()>& ask) {
  try {
    ask();
  } catch (const FatalFailure& failure) {
    return failure.what();
  }
  return "no failure";
}

// Two silent providers show the chain passes over every provider before failing. Each question has
// its own message; GetDomainByRegion shares the domain message.
TEST(Chains, UnansweredQuestionsAreFatal) {
  auto silent = std::make_shared<Silent>();
  ChainServerConfigProvider server({silent, silent});
  ChainCredentialProvider credentials({silent});
  struct Case {
    std::function<void()> ask;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {[&] { credentials.GetAccessKey(); }, "There is no access key found!"},
           {[&] { credentials.GetSecretKey(); }, "There is no secret key found!"},
           {[&] { server.GetDomain(); }, "There is no domain found!"},
           {[&] { server.GetDomainByRegion("gz"); }, "There is no domain found!"},
           {[&] { server.GetRegion(); }, "There is no region found!"},
           {[&] { server.GetUseAutoSwitchDomain(); }, "There is no use_auto_switch_domain found!"},
           {[&] { server.GetBreakpointFileExpiration(); }, "There if no breakpoint file expiration found!"},
           {[&] { server.GetUseHttpsProtocol(); }, "There is no https protocol info found!"},
           {[&] { server.GetMultiUploadThreadNum(); }, "There is no MultiUploadThreadNum found!"},
           {[&] { server.GetSyncProcessingNum(); }, "There is no info about sync processing num found!"},
           {[&] { server.GetMultiUploadPartSize(); }, "There is no MultiUploadPartSize found!"},
       }) {
    EXPECT_EQ(FailureOf(c.ask), c.message);
  }
}

// The file answers a non-empty Ak, but its empty Sk counts as not found. The default provider then
// answers with an empty secret that is found.
TEST(CredentialProviders, FileThenEmptyDefault) {
  auto file = std::make_shared<FileCredentialProvider>("unused", CredentialCfg{{"AK", ""}});
  ChainCredentialProvider chain({file, std::make_shared<DefaultCredentialProvider>()});
  EXPECT_EQ(chain.GetAccessKey().value, "AK");
  EXPECT_TRUE(file->GetAccessKey().found);
  EXPECT_FALSE(file->GetSecretKey().found);
  auto secret = chain.GetSecretKey();
  EXPECT_TRUE(secret.found);
  EXPECT_EQ(secret.value, "");
}

// Setting the text already stored leaves the provider clean. Saving a clean provider returns no
// error and writes no file. After a real save, dirty is cleared.
TEST(FileProviders, SettersMarkDirtyOnlyOnChangeAndSaveClearsIt) {
  test::TempDir dir;
  FileServerConfigProvider settings(dir.Sub("config"));
  settings.SetRegion("");
  EXPECT_FALSE(settings.dirty()) << "same text as stored";
  EXPECT_TRUE(settings.SetUseHttpsProtocol(""));
  EXPECT_FALSE(settings.dirty());
  EXPECT_FALSE(settings.save());
  EXPECT_FALSE(std::filesystem::exists(dir.Sub("config"))) << "a clean provider writes nothing";

  settings.SetRegion("gz");
  EXPECT_TRUE(settings.dirty());
  EXPECT_FALSE(settings.save());
  EXPECT_FALSE(settings.dirty());
  EXPECT_NE(test::ReadFile(dir.Sub("config")).find("Region = gz\n"), std::string::npos);

  FileCredentialProvider credentials(dir.Sub("credentials"));
  credentials.SetSecretKey("s3cr3t");
  EXPECT_TRUE(credentials.dirty());
  EXPECT_FALSE(credentials.save());
  EXPECT_FALSE(credentials.dirty());
  EXPECT_EQ(test::ReadFile(dir.Sub("credentials")), "[Defaults]\nAk = \nSk = s3cr3t\n\n");
}

// Without a path, save returns an error naming which kind of file could not be written.
TEST(FileProviders, SaveWithoutPathFails) {
  FileServerConfigProvider settings("");
  FileCredentialProvider credentials("");
  EXPECT_EQ(settings.save().text(), "The path of configuration file is emtpy");
  EXPECT_EQ(credentials.save().text(), "The path of credential configuration file is emtpy");
}

// A missing file loads fine. A refused file gives the check message plus the path and the
// offending line, while check=false loads it for the dialogue to repair. Credential reader errors
// gain a "load configuration error: " prefix and keep the name-free wording.
TEST(FileProviders, LoadingWrapsReaderErrorsAndChecksSettings) {
  test::TempDir dir;
  const std::string path = dir.Sub("config");
  EXPECT_TRUE(NewFileServerConfigProvider(path).has_value()) << "a missing file is no error";

  test::WriteFile(path, "[Defaults]\nMultiUploadThreadNum = 0\n");
  auto refused = NewFileServerConfigProvider(path);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "Multi upload thread number must be integer and  greater than zero!\nin " +
                                        path + ": [Defaults] MultiUploadThreadNum = 0");
  auto unchecked = NewFileServerConfigProvider(path, /*check=*/false);
  ASSERT_TRUE(unchecked.has_value()) << "the dialogue loads what the check refuses";
  EXPECT_EQ((*unchecked)->cfg().Defaults.MultiUploadThreadNum, "0");

  test::WriteFile(path, "[defaults]\nregion = gz\n[Domains \"gz\"]\nEndpoint = e1\n");
  auto loaded = NewFileServerConfigProvider(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ((*loaded)->GetRegion().value, "gz");
  EXPECT_EQ((*loaded)->GetDomainByRegion("gz").value, "e1");
  EXPECT_FALSE((*loaded)->dirty());

  const std::string credentials = dir.Sub("credentials");
  test::WriteFile(credentials, "[Defaults]\nAk\n");
  auto broken = NewFileCredentialProvider(credentials);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().text(), "load configuration error: " + credentials + ": line 2: a variable has no \"=\"");
}

}  // namespace
}  // namespace rz::conf
