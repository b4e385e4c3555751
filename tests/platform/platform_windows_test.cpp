// Where the Windows build finds the home folder and the current folder, and
// that names outside ASCII come back as the same UTF-8.
#include <windows.h>
#include <direct.h>
#include <userenv.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scratch.h"

namespace rz::platform {
namespace {

using test::ScopedEnv;
using test::ScratchDir;

// The profile folder Windows records for this process's user, read through its token. It is empty
// when the token cannot be opened or the lookup fails, and the test stops on that empty answer.
std::string SystemProfileFolder() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  // MAX_PATH * 4 wide characters leave room beyond the classic path limit; size goes in as the
  // buffer's capacity.
  wchar_t buf[MAX_PATH * 4] = {};
  DWORD size = MAX_PATH * 4;
  const bool ok = ::GetUserProfileDirectoryW(token, buf, &size) != 0;
  ::CloseHandle(token);
  return ok ? test::Utf8(std::filesystem::path(buf)) : "";
}

TEST(PlatformWindows, HomeFolderPrefersUserProfileThenTheSystemsProfileFolder) {
  const std::string profile = SystemProfileFolder();
  ASSERT_NE(profile, "");
  ScopedEnv home("HOME", "C:\\not\\this");  // only USERPROFILE counts here
  struct Case {
    std::optional<std::string> userProfile;
    std::string want;
  };
  // As with HOME on POSIX, an empty USERPROFILE is treated like an unset one, and both fall back
  // to the system's profile folder.
  for (const auto& c : std::vector<Case>{{"D:\\Users\\someone", "D:\\Users\\someone"},
                                         {"C:\\Users\\张三", "C:\\Users\\张三"},
                                         {"", profile},
                                         {std::nullopt, profile}}) {
    ScopedEnv env("USERPROFILE", c.userProfile);
    auto got = HomeDir();
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.want) << c.userProfile.value_or("(unset)");
  }
}

TEST(PlatformWindows, CurrentFolderComesBackAsUtf8) {
  ScratchDir dir;
  const std::string inside = dir.Sub("当前 folder");
  std::filesystem::create_directory(test::FromUtf8(inside));
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(test::FromUtf8(inside));
  auto got = CurrentDir();
  // The old folder is restored before any assertion, because a failing ASSERT returns from the
  // test and would leave the process inside the scratch folder that is about to be removed.
  std::filesystem::current_path(before);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, inside);
}

TEST(PlatformWindows, TransferLockIsNotInheritedAndSharesDeletion) {
  ScratchDir dir;
  const std::string path = dir.Sub("锁");
  auto lock = TryLockFile(path, 0600);
  ASSERT_GE(lock.fd, 0) << lock.error;
  DWORD flags = 0;
  // _get_osfhandle maps the C runtime descriptor to its Windows handle. The inherit flag must be
  // clear so that a child process started while the lock is held does not also hold it.
  ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(::_get_osfhandle(lock.fd)), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  // The file is removed while its lock handle is still open, which only succeeds because the
  // handle shares deletion.
  RemoveAndUnlock(lock.fd, path);
  EXPECT_FALSE(std::filesystem::exists(test::FromUtf8(path)));
}

}  // namespace
}  // namespace rz::platform
