#include "conf/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "home_fixture.h"

namespace rz::conf {
namespace {

namespace fs = std::filesystem;

std::string InitFailure(const std::string& folder) {
  try {
    (void)LoadFolderOrFail(folder);
  } catch (const FatalFailure& failure) {
    return failure.what();
  }
  return "no failure";
}

// InitFailure on a thread of its own. Should loading block on the FIFO at
// fifo, opening it for writing lets the reader go on, so a regression fails
// the test instead of hanging the suite.
std::string InitFailureWithin(const std::string& folder, const std::string& fifo) {
  auto failure = std::async(std::launch::async, [folder] { return InitFailure(folder); });
  if (failure.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    ADD_FAILURE() << "loading " << folder << " hangs";
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  return failure.get();
}

using FolderLoadTest = HomeFixture;

TEST_F(FolderLoadTest, DefaultFolderIsCreatedAndNothingIsWritten) {
  auto f = LoadFolder("");
  ASSERT_TRUE(f) << f.error().text();
  EXPECT_TRUE(fs::is_directory(DefaultFolder()));
  EXPECT_EQ(f->configFolder, DefaultFolder());
  EXPECT_EQ(f->credentialPath, DefaultFolder() + "/credentials");
  EXPECT_EQ(f->configPath, DefaultFolder() + "/config");
  EXPECT_EQ(f->bucktEndpointCachePath, DefaultFolder() + "/bucket_endpoint_cache");
  EXPECT_EQ(f->MultiuploadFolder, DefaultFolder() + "/multiupload_infos/ak");

  auto server = f->ServerConfigProvider;
  ASSERT_TRUE(server);
  EXPECT_EQ(server->GetRegion().value, "bj");
  EXPECT_EQ(f->CredentialProvider->GetAccessKey().value, "");
  ASSERT_TRUE(f->endpointCache);
  EXPECT_EQ(f->endpointCache->storeCachePath(), DefaultFolder() + "/bucket_endpoint_cache");

  SaveFolder(*f);
  EXPECT_TRUE(fs::is_empty(DefaultFolder())) << "a plain load writes nothing back";
}

TEST_F(FolderLoadTest, TildeFolderIsInTheHomeFolder) {
  auto f = LoadFolder("~/cfg");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->configFolder, home() + "/cfg");
  EXPECT_TRUE(fs::is_directory(home() + "/cfg"));
}

// A folder is a value: what one loaded folder holds or changes is not seen
// through another, and a fresh load reads the files as they are now.
TEST_F(FolderLoadTest, LoadedFoldersAreIndependentValues) {
  const std::string folder = home() + "/conf";
  auto first = LoadFolder(folder);
  ASSERT_TRUE(first);
  first->serverConfigFileProvider->SetRegion("gz");

  test::WriteFile(folder + "/config", "[Defaults]\nRegion = su\n");
  auto second = LoadFolder(home() + "/./conf/");  // the same folder once made absolute and clean
  ASSERT_TRUE(second);
  EXPECT_EQ(second->configFolder, folder);
  EXPECT_EQ(second->ServerConfigProvider->GetRegion().value, "su");
  EXPECT_EQ(first->ServerConfigProvider->GetRegion().value, "gz");
  EXPECT_NE(first->serverConfigFileProvider, second->serverConfigFileProvider);

  const Folder unloaded;
  EXPECT_EQ(unloaded.settings()->GetRegion().value, "bj") << "the built-in settings answer before a load";
  EXPECT_EQ(unloaded.credentials()->GetAccessKey().value, "");
  EXPECT_FALSE(unloaded.endpointCache);
}

TEST_F(FolderLoadTest, FileWhereTheFolderShouldBe) {
  const std::string where = home() + "/taken";
  test::WriteFile(where, "");
  EXPECT_EQ(InitFailure(where), "can not mkdir " + where + " for it has exist a file with same name");
}

TEST_F(FolderLoadTest, FailedLoadSaysWhy) {
  const std::string bad = home() + "/bad";
  fs::create_directories(bad);
  test::WriteFile(bad + "/config", "[Defaults]\nMultiUploadThreadNum = 0\n");
  EXPECT_EQ(InitFailure(bad), "Multi upload thread number must be integer and  greater than zero!");
  try {
    (void)LoadFolderOrFail(bad);
    ADD_FAILURE() << "loaded";
  } catch (const FatalFailure& failure) {
    EXPECT_EQ(failure.detail(), "in " + bad + "/config: [Defaults] MultiUploadThreadNum = 0");
  }

  test::WriteFile(bad + "/config", "");
  test::WriteFile(bad + "/credentials", "[Defaults]\nSecret = x\n");
  // Nothing of the credentials file is quoted back: it may be the secret.
  EXPECT_EQ(InitFailure(bad),
            "load configuration error: " + bad + "/credentials: line 2: unknown variable in section \"Defaults\"");
}

TEST_F(FolderLoadTest, UnreadableFileIsALoadError) {
  // /proc/self/mem opens for anyone but fails on the first read, even for root.
  const std::string folder = home() + "/locked";
  fs::create_directories(folder);
  fs::create_symlink("/proc/self/mem", folder + "/config");
  const std::string failure = InitFailure(folder);
  EXPECT_EQ(failure.rfind("load configuration error: ", 0), 0u) << failure;
  EXPECT_NE(failure.find("Input/output error"), std::string::npos) << failure;
}

// Only "nothing at that name" means a file is absent. Anything else there that
// is not a readable regular file fails the load, before any default (the
// public endpoint, empty keys, an empty cache) could stand in for it, and
// never waits for a writer that may not come.
TEST_F(FolderLoadTest, NameTakenByWhatIsNoRegularFileFailsTheLoad) {
  enum class Kind { Fifo, LinkLoop, Folder, DanglingLink };
  struct Shape {
    Kind kind;
    const char* label;
    std::string why;  // part of the error
  };
  const std::vector<Shape> shapes{
      {Kind::Fifo, "fifo", "not a regular file"},
      {Kind::LinkLoop, "symbolic link loop", "Too many levels of symbolic links"},
      {Kind::Folder, "folder", "Is a directory"},
      {Kind::DanglingLink, "link to nothing", "symbolic link to a missing file"},
  };
  struct File {
    std::string name, prefix;  // prefix: what the message starts with
  };
  const std::vector<File> files{{"config", "load configuration error: "},
                                {"credentials", "load configuration error: "},
                                {"bucket_endpoint_cache", ""}};
  int n = 0;
  for (const auto& file : files) {
    for (const auto& shape : shapes) {
      const std::string folder = home() + "/odd" + std::to_string(n++);
      fs::create_directories(folder);
      const std::string path = folder + "/" + file.name;
      switch (shape.kind) {
        case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Kind::LinkLoop: fs::create_symlink(file.name, path); break;
        case Kind::Folder: fs::create_directory(path); break;
        case Kind::DanglingLink: fs::create_symlink("missing", path); break;
      }
      const std::string label = file.name + " as " + shape.label;
      const std::string failure = InitFailureWithin(folder, path);
      EXPECT_EQ(failure.rfind(file.prefix + "open " + path + ": ", 0), 0u) << label << ": " << failure;
      EXPECT_NE(failure.find(shape.why), std::string::npos) << label << ": " << failure;
      EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << label << " is left where it was";
    }
  }
}

TEST_F(FolderLoadTest, WriteBackSavesOnlyChangedFiles) {
  const std::string folder = home() + "/wb";
  auto f = LoadFolder(folder);
  ASSERT_TRUE(f);
  f->credentialFileProvider->SetAccessKey("AK");
  SaveFolder(*f);
  EXPECT_EQ(test::ReadFile(folder + "/credentials"), "[Defaults]\nAk = AK\nSk = \n\n");
  EXPECT_FALSE(fs::exists(folder + "/config"));
  struct stat st{};
  ASSERT_EQ(::stat((folder + "/credentials").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FolderLoadTest, TheBucketEndpointCacheIsLoadedAndSavedWithTheFolder) {
  const std::string folder = home() + "/cached";
  auto f = LoadFolder(folder);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->endpointCache->Write("b", "gz.example.test", 3600));
  SaveFolder(*f);
  auto again = LoadFolder(folder);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->endpointCache->Get("b"), "gz.example.test");

  const std::string broken = home() + "/broken";
  fs::create_directories(broken + "/bucket_endpoint_cache");
  auto failed = LoadFolder(broken);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find(broken + "/bucket_endpoint_cache"), std::string::npos) << failed.error().text();
}

}  // namespace
}  // namespace rz::conf
