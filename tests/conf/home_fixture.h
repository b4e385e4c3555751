// A test fixture with a fresh temporary HOME, restored afterwards, so that the
// default configuration folder of each test is its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/process.h"

namespace rz::conf {

class HomeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("HOME");
    had_home_ = old != nullptr;
    saved_ = old ? old : "";
    setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override {
    if (had_home_) {
      setenv("HOME", saved_.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  const std::string& home() const { return home_.path(); }
  std::string DefaultFolder() const { return home_.path() + "/.go-zevcli"; }

  test::TempDir home_;
  bool had_home_ = false;
  std::string saved_;
};

}  // namespace rz::conf
