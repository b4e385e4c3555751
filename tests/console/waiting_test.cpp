// The waiting indicator: what it draws, and that it ends on a value or on a
// closed queue.
#include "console/waiting.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

namespace rz::console {
namespace {

class Screen {
 public:
  ConsoleText Writer() {
    return [this](std::string_view text) {
      std::lock_guard lock(mu_);
      text_ += text;
    };
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

TEST(PrintWaiting, TurnsUntilDoneThenLeavesTheTextAndABlank) {
  Screen screen;
  util::Channel<bool> done(0);
  std::thread indicator([&] { PrintWaiting("网络检测中....", done, screen.Writer()); });
  // A hand-over: Send returns once the indicator took the value.
  EXPECT_TRUE(done.Send(true));
  indicator.join();
  const std::string text = screen.Text();
  EXPECT_TRUE(text.starts_with("\r网络检测中.... /")) << text;
  EXPECT_TRUE(text.ends_with("\r网络检测中.... ")) << text;
  // Only whole frames in between, "/" and "\" in turn.
  std::string expected;
  const std::string frames[2] = {"\r网络检测中.... /", "\r网络检测中.... \\"};
  for (int i = 0; expected.size() + std::string("\r网络检测中.... ").size() < text.size(); i ^= 1) {
    expected += frames[i];
  }
  EXPECT_EQ(text, expected + "\r网络检测中.... ");
}

TEST(PrintWaiting, AClosedQueueEndsItToo) {
  Screen screen;
  util::Channel<bool> done(0);
  done.Close();
  PrintWaiting("x", done, screen.Writer());
  EXPECT_EQ(screen.Text(), "\rx /\rx ");
}

}  // namespace
}  // namespace rz::console
