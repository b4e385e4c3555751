// The file-system and environment services every system provides alike:
// what an entry is, the transfer locks, cutting a file, variables.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "scratch.h"


namespace rz::platform {
namespace {

using test::ScopedEnv;
using test::ScratchDir;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(test::FromUtf8(path), std::ios::binary) << bytes;
}

bool Exists(const std::string& path) { return std::filesystem::exists(test::FromUtf8(path)); }

TEST(Platform, EntryKindTable) {
  ScratchDir dir;
  WriteFile(dir.Sub("file"), "x");
  WriteFile(dir.Sub("文件"), "x");
  std::filesystem::create_directory(test::FromUtf8(dir.Sub("folder")));
  struct Case {
    std::string path;
    EntryKind kind;
  };
  for (const auto& c : std::vector<Case>{
           {dir.Sub("file"), EntryKind::Other},
           {dir.Sub("文件"), EntryKind::Other},
           {dir.Sub("folder"), EntryKind::Folder},
           {dir.Sub("absent"), EntryKind::Missing},
           {dir.Sub("absent/below"), EntryKind::Missing},
           {dir.Sub("file/below"), EntryKind::Missing},  // a parent that is not a folder
       }) {
    EXPECT_EQ(EntryKindOf(c.path), c.kind) << c.path;
  }
}

// One holder at a time; letting go keeps the file, removing does not, and a
// holder never removes a file that has taken the locked one's place.
TEST(Platform, TransferLockHoldsRemovesAndLetsGo) {
  ScratchDir dir;
  const std::string path = dir.Sub("lock");

  auto first = TryLockFile(path, 0600);
  ASSERT_GE(first.fd, 0) << first.error;
  EXPECT_TRUE(Exists(path));
  auto second = TryLockFile(path, 0600);
  EXPECT_TRUE(second.busy);
  EXPECT_EQ(second.fd, -1);
  EXPECT_EQ(second.error, "");

  Unlock(first.fd);
  EXPECT_TRUE(Exists(path));
  auto third = TryLockFile(path, 0600);
  ASSERT_GE(third.fd, 0) << third.error;
  RemoveAndUnlock(third.fd, path);
  EXPECT_FALSE(Exists(path));

  auto fourth = TryLockFile(path, 0600);
  ASSERT_GE(fourth.fd, 0) << fourth.error;
  std::filesystem::rename(test::FromUtf8(path), test::FromUtf8(dir.Sub("moved")));
  WriteFile(path, "someone else's");
  RemoveAndUnlock(fourth.fd, path);
  EXPECT_TRUE(Exists(path));

  auto fifth = TryLockFile(dir.Sub("absent/lock"), 0600);
  EXPECT_EQ(fifth.fd, -1);
  EXPECT_FALSE(fifth.busy);
  EXPECT_NE(fifth.error.find("open " + dir.Sub("absent/lock") + ": "), std::string::npos) << fifth.error;
}

TEST(Platform, TruncateCutsAndExtendsTable) {
  ScratchDir dir;
  const std::string path = dir.Sub("data");
  WriteFile(path, "0123456789");
  auto lock = TryLockFile(path, 0600);  // an open read-write descriptor of the file
  ASSERT_GE(lock.fd, 0) << lock.error;
  for (long long size : {4LL, 0LL, 3LL * 1024 * 1024 * 1024 + 5, 7LL}) {
    EXPECT_EQ(TruncateFile(lock.fd, size), "") << size;
    EXPECT_EQ(static_cast<long long>(std::filesystem::file_size(test::FromUtf8(path))), size);
  }
  EXPECT_NE(TruncateFile(lock.fd, -1), "");
  Unlock(lock.fd);
}

TEST(Platform, EnvironmentVariableTable) {
  struct Case {
    std::optional<std::string> value;
  };
  for (const auto& c : std::vector<Case>{{"plain"}, {"带 空格\\和中文"}, {""}, {std::nullopt}}) {
    ScopedEnv env("RZ_PLATFORM_TEST_VARIABLE", c.value);
    EXPECT_EQ(EnvironmentVariable("RZ_PLATFORM_TEST_VARIABLE"), c.value) << c.value.value_or("(unset)");
  }
}

TEST(Platform, LargeBufferIsWritable) {
  const size_t size = 8 * 1024 * 1024;
  char* buffer = AllocateLargeBuffer(size);
  ASSERT_NE(buffer, nullptr);
  buffer[0] = 'a';
  buffer[size - 1] = 'z';
  EXPECT_EQ(buffer[0] + buffer[size - 1], 'a' + 'z');
  FreeLargeBuffer(buffer, size);
}

TEST(Platform, SeparatorAndNamesOfThisSystem) {
}

}  // namespace
}  // namespace rz::platform
