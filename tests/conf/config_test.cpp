#include "conf/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "home_fixture.h"

namespace rz::conf {
namespace {

namespace fs = std::filesystem;

std::string InitFailure(const std::string& folder) {
  try {
    ReloadConfAction(folder);
  } catch (const FatalFailure& failure) {
    return failure.what();
  }
  return "no failure";
}

using InitConfigTest = HomeFixture;

TEST_F(InitConfigTest, DefaultFolderIsCreatedAndNothingIsWritten) {
  ASSERT_FALSE(InitConfig(""));
  EXPECT_TRUE(fs::is_directory(DefaultFolder()));
  EXPECT_EQ(configFolder(), DefaultFolder());
  EXPECT_EQ(credentialPath(), DefaultFolder() + "/credentials");
  EXPECT_EQ(configPath(), DefaultFolder() + "/config");
  EXPECT_EQ(bucktEndpointCachePath(), DefaultFolder() + "/bucket_endpoint_cache");
  EXPECT_EQ(MultiuploadFolder(), DefaultFolder() + "/multiupload_infos/ak");

  auto server = ServerConfigProvider();
  ASSERT_TRUE(server);
  EXPECT_EQ(server->GetRegion().value, "bj");
  EXPECT_EQ(CredentialProvider()->GetAccessKey().value, "");

  DestructConfFolder();
  EXPECT_TRUE(fs::is_empty(DefaultFolder())) << "a plain load writes nothing back";
}

TEST_F(InitConfigTest, TildeFolderIsInTheHomeFolder) {
  ASSERT_FALSE(InitConfig("~/cfg"));
  EXPECT_EQ(configFolder(), home() + "/cfg");
  EXPECT_TRUE(fs::is_directory(home() + "/cfg"));
}

TEST_F(InitConfigTest, SameFolderTwiceKeepsWhatIsLoaded) {
  const std::string folder = home() + "/conf";
  ASSERT_FALSE(InitConfig(folder));
  auto loaded = serverConfigFileProvider();
  loaded->SetRegion("gz");

  test::WriteFile(folder + "/config", "[Defaults]\nRegion = su\n");
  ASSERT_FALSE(InitConfig(folder));
  EXPECT_EQ(serverConfigFileProvider(), loaded);
  EXPECT_EQ(ServerConfigProvider()->GetRegion().value, "gz");

  ASSERT_FALSE(InitConfig(home() + "/./conf/"));  // the same folder once made absolute and clean
  EXPECT_EQ(ServerConfigProvider()->GetRegion().value, "gz");

  ASSERT_FALSE(InitConfig(home() + "/elsewhere"));
  ASSERT_FALSE(InitConfig(folder));
  EXPECT_EQ(ServerConfigProvider()->GetRegion().value, "su") << "switching back loads the file again";
  EXPECT_EQ(configFolder(), folder);
}

TEST_F(InitConfigTest, FileWhereTheFolderShouldBe) {
  const std::string where = home() + "/taken";
  test::WriteFile(where, "");
  EXPECT_EQ(InitFailure(where), "can not mkdir " + where + " for it has exist a file with same name");
}

TEST_F(InitConfigTest, FailedLoadKeepsThePreviousFolder) {
  const std::string good = home() + "/good";
  ASSERT_FALSE(InitConfig(good));
  const std::string bad = home() + "/bad";
  fs::create_directories(bad);
  test::WriteFile(bad + "/config", "[Defaults]\nMultiUploadThreadNum = 0\n");
  EXPECT_EQ(InitFailure(bad), "Multi upload thread number must be integer and  greater than zero!");
  EXPECT_EQ(configFolder(), good);

  test::WriteFile(bad + "/config", "");
  test::WriteFile(bad + "/credentials", "[Defaults]\nSecret = x\n");
  EXPECT_EQ(InitFailure(bad), "load configuration error: " + bad +
                                  "/credentials: line 2: unknown variable \"Secret\" in section \"Defaults\"");
}

TEST_F(InitConfigTest, UnreadableFileIsALoadError) {
  // /proc/self/mem opens for anyone but fails on the first read, even for root.
  const std::string folder = home() + "/locked";
  fs::create_directories(folder);
  fs::create_symlink("/proc/self/mem", folder + "/config");
  const std::string failure = InitFailure(folder);
  EXPECT_EQ(failure.rfind("load configuration error: ", 0), 0u) << failure;
  EXPECT_NE(failure.find("Input/output error"), std::string::npos) << failure;
}

TEST_F(InitConfigTest, WriteBackSavesOnlyChangedFiles) {
  const std::string folder = home() + "/wb";
  ASSERT_FALSE(InitConfig(folder));
  credentialFileProvider()->SetAccessKey("AK");
  DestructConfFolder();
  EXPECT_EQ(test::ReadFile(folder + "/credentials"), "[Defaults]\nAk = AK\nSk = \n\n");
  EXPECT_FALSE(fs::exists(folder + "/config"));
  struct stat st{};
  ASSERT_EQ(::stat((folder + "/credentials").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InitConfigTest, CacheSlotIsLoadedWithTheFolderAndSavedInOrder) {
  std::vector<std::string> calls;
  SetBucketEndpointCacheSlot({[&](const std::string& path) {
                                calls.push_back("load " + path);
                                return Error();
                              },
                              [&] { calls.push_back("save"); }});
  const std::string folder = home() + "/cached";
  Error err = InitConfig(folder);
  DestructConfFolder();

  SetBucketEndpointCacheSlot({[](const std::string&) { return Error::Message("cache broken"); }, nullptr});
  Error failed = InitConfig(home() + "/other");
  SetBucketEndpointCacheSlot({});

  EXPECT_FALSE(err);
  EXPECT_EQ(calls, (std::vector<std::string>{"load " + folder + "/bucket_endpoint_cache", "save"}));
  EXPECT_EQ(failed.text(), "cache broken");
  EXPECT_EQ(configFolder(), folder);
}

}  // namespace
}  // namespace rz::conf
