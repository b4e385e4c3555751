// The file-system and environment services every system provides alike:
// what an entry is, the transfer locks, cutting a file, variables.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "scratch.h"


namespace rz::platform {
namespace {

using test::ScopedEnv;
using test::ScratchDir;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(test::FromUtf8(path), std::ios::binary) << bytes;
}

#ifdef _WIN32
// Under wine (which says so through ntdll's wine_get_version) links are plain
// Unix links that its file calls follow.
const bool kLinksAsOnTheSystem =
    ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
#else
constexpr bool kLinksAsOnTheSystem = true;
#endif

bool Exists(const std::string& path) { return std::filesystem::exists(test::FromUtf8(path)); }

TEST(Platform, EntryKindTable) {
  ScratchDir dir;
  WriteFile(dir.Sub("file"), "x");
  WriteFile(dir.Sub("文件"), "x");
  std::filesystem::create_directory(test::FromUtf8(dir.Sub("folder")));
  // Wine's links are no reparse points to its own file calls: links are
  // checked where they are what the system says.
  const bool links = kLinksAsOnTheSystem && test::MakeLink(dir.Sub("file"), dir.Sub("link")) &&
                     test::MakeLink(dir.Sub("absent"), dir.Sub("dangling")) &&
                     test::MakeLink(dir.Sub("folder"), dir.Sub("folder-link"), true);
  struct Case {
    std::string path;
    EntryKind kind;
  };
  std::vector<Case> cases{
           {dir.Sub("file"), EntryKind::Other},
           {dir.Sub("文件"), EntryKind::Other},
           {dir.Sub("folder"), EntryKind::Folder},
           {dir.Sub("absent"), EntryKind::Missing},
           {dir.Sub("absent/below"), EntryKind::Missing},
  };
  if (links) {
    cases.push_back({dir.Sub("link"), EntryKind::Link});  // the link itself, not its target
    cases.push_back({dir.Sub("dangling"), EntryKind::Link});
    cases.push_back({dir.Sub("folder-link"), EntryKind::Link});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(EntryKindOf(c.path), c.kind) << c.path;
  }
}

// "Nothing there" means one thing: an entry is Missing exactly when the file
// calls' error for it is IsNoEntry, which is what Error::IsNotExist goes by.
TEST(Platform, MissingIsWhatTheFileCallsCallNoEntry) {
  ScratchDir dir;
  WriteFile(dir.Sub("file"), "x");
  std::filesystem::create_directory(test::FromUtf8(dir.Sub("folder")));
  for (const std::string name : {"file", "folder", "absent", "absent/below", "file/below", "folder/absent"}) {
    const std::string path = dir.Sub(name);
    auto st = StatusOf(path, Follow::NotLinks);
    const bool noEntry = !st && IsNoEntry(st.error());
    EXPECT_EQ(EntryKindOf(path) == EntryKind::Missing, noEntry) << name;
  }
  // A parent that is not a folder is a failure of its own, not an absence.
  EXPECT_FALSE(IsNoEntry(ENOTDIR));
  EXPECT_TRUE(IsNoEntry(ENOENT));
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

  // A link is refused, not followed to a file of someone else's.
  WriteFile(dir.Sub("target"), "kept");
  if (kLinksAsOnTheSystem && test::MakeLink(dir.Sub("target"), dir.Sub("link"))) {
    auto linked = TryLockFile(dir.Sub("link"), 0600);
    EXPECT_EQ(linked.fd, -1);
    EXPECT_FALSE(linked.busy);
    EXPECT_NE(linked.error.find("open " + dir.Sub("link") + ": "), std::string::npos) << linked.error;
  }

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

// The separator is the one this system splits paths at, and the names go
// into the "/"-joined user agent as single lower-case words.
TEST(Platform, SeparatorAndNamesOfThisSystem) {
#ifdef _WIN32
  EXPECT_EQ(PathSeparator(), "\\");
  EXPECT_EQ(OsName(), "windows");
  EXPECT_EQ(ArchName(), "amd64");
#else
  EXPECT_EQ(PathSeparator(), "/");
#endif
  for (const std::string& name : {OsName(), ArchName()}) {
    EXPECT_FALSE(name.empty());
    EXPECT_NE(name, "unknown") << "a system or processor this build does not know";
    for (char c : name) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << name;
  }

  ScratchDir dir;
  std::filesystem::create_directory(test::FromUtf8(dir.Sub("folder")));
  WriteFile(dir.Sub("folder") + PathSeparator() + "file", "x");
  EXPECT_EQ(EntryKindOf(dir.Sub("folder") + PathSeparator() + "file"), EntryKind::Other);
  EXPECT_TRUE(Exists(dir.Sub("folder/file"))) << "the separator did not separate";
}

}  // namespace
}  // namespace rz::platform
