/*
 * Checks where the POSIX build finds the home folder and the names it reports for itself.
 * HomeVariable saves HOME, sets or clears it for one case, and puts it back in its destructor, so
 * each table case starts from its own value and later tests see the original. UserDatabaseHome
 * gives the password-database answer that HomeDir is expected to fall back to.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace rz::platform {
namespace {

// Sets or clears HOME for one test and puts the old value back.
class HomeVariable {
 public:
  explicit HomeVariable(std::optional<std::string> value) {
    if (const char* old = std::getenv("HOME")) saved_ = old;
    if (value) setenv("HOME", value->c_str(), 1);
    else unsetenv("HOME");
  }
  ~HomeVariable() {
    if (saved_) setenv("HOME", saved_->c_str(), 1);
    else unsetenv("HOME");
  }

 private:
  std::optional<std::string> saved_;
};

// An empty string when getpwuid finds no entry for this user or the entry has no home field.
std::string UserDatabaseHome() {
  passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

TEST(Platform, HomeFolderPrefersTheVariableThenTheUserDatabase) {
  struct Case {
    std::optional<std::string> home;
    std::string want;
  };
  // An empty HOME counts as no HOME: both cases expect the user database's folder.
  for (const auto& c : std::vector<Case>{{"/srv/someone", "/srv/someone"},
                                         {"", UserDatabaseHome()},
                                         {std::nullopt, UserDatabaseHome()}}) {
    HomeVariable home(c.home);
    auto got = HomeDir();
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.want) << c.home.value_or("(unset)");
  }
}

TEST(Platform, NamesOfThisBuild) {
  EXPECT_EQ(PathSeparator(), "/");
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(OsName(), "linux");
  EXPECT_EQ(ArchName(), "amd64");
#endif
  auto cwd = CurrentDir();
  ASSERT_TRUE(cwd.has_value());
  EXPECT_EQ(cwd->front(), '/');
}

}  // namespace
}  // namespace rz::platform
