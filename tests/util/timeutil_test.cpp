/*
 * Tests parsing time texts in three layouts into Unix seconds, rejection of malformed texts, and
 * writing timestamps as local time. The ShanghaiTime fixture pins TZ so local output is fixed at
 * UTC+8, then puts back the earlier value.
 */
#include "util/timeutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace rz::util {
namespace {

// Fixes the local zone for a test and restores the previous one.
class ShanghaiTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    // An unset TZ must be unset again in TearDown rather than set, so presence is kept apart from
    // the saved text.
    had_tz_ = old != nullptr;
    if (had_tz_) saved_ = old;
    setenv("TZ", "Asia/Shanghai", 1);
    // tzset makes the C library reread TZ; without it local conversions could keep the old zone.
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  bool had_tz_ = false;
  std::string saved_;
};

TEST(TimeParse, ReadsEachLayoutAsUtc) {
  struct Case {
    std::string text;
    std::string_view layout;
    int64_t want;
  };
  // 2018-03-01 starts at 1519862400, plus 8 hours gives 1519891200; the milliseconds are dropped
  // and day and month names match in any case.
  for (const auto& c : std::vector<Case>{
           {"2018-03-01T08:00:00Z", kLayoutUtc, 1519891200},
           {"2018-03-01T08:00:00.123Z", kLayoutUtc, 1519891200},  // listings carry milliseconds
           {"2018-03-01 08:00:00", kLayoutPlain, 1519891200},
           {"Thu, 01 Mar 2018 08:00:00 GMT", kLayoutHttpDate, 1519891200},
           {"thu, 01 MAR 2018 08:00:00 GMT", kLayoutHttpDate, 1519891200},
           {"1970-01-01T00:00:00Z", kLayoutUtc, 0},
           {"2024-02-29 23:59:59", kLayoutPlain, 1709251199},
       }) {
    auto got = TranUTCTimeStringToTimeStamp(c.text, c.layout);
    ASSERT_TRUE(got) << c.text << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(TimeParse, RejectsMalformedTexts) {
  // Each text breaks one rule: missing time, unpadded month, no Z, trailing text, month 13,
  // February 29 in 2018, hour 24, minute 60, space instead of T.
  for (const auto& text : {"", "2018-03-01", "2018-3-01T08:00:00Z", "2018-03-01T08:00:00", "2018-03-01T08:00:00Zx",
                           "2018-13-01T08:00:00Z", "2018-02-29T08:00:00Z", "2018-03-01T24:00:00Z",
                           "2018-03-01T08:60:00Z", "2018-03-01 08:00:00Z"}) {
    auto got = TranUTCTimeStringToTimeStamp(text, kLayoutUtc);
    ASSERT_FALSE(got) << text;
    EXPECT_TRUE(got.error().text().starts_with("parsing time \"")) << got.error().text();
  }
  EXPECT_FALSE(TranUTCTimeStringToTimeStamp("Xyz, 01 Mar 2018 08:00:00 GMT", kLayoutHttpDate));
  EXPECT_FALSE(TranUTCTimeStringToTimeStamp("Thu, 01 Mar 2018 08:00:00 UTC", kLayoutHttpDate));
}

TEST_F(ShanghaiTime, WritesLocalTime) {
  EXPECT_EQ(TranTimestamptoLocalTime(1519891200, kLayoutPlain), "2018-03-01 16:00:00");
  EXPECT_EQ(TranTimestamptoLocalTime(1519891200, kLayoutHttpDate), "Thu, 01 Mar 2018 16:00:00 GMT");
  // 1519920000 is 16:00 UTC, which is midnight on March 2 in Shanghai, yet this layout still
  // writes Z.
  EXPECT_EQ(TranTimestamptoLocalTime(1519920000, kLayoutUtc), "2018-03-02T00:00:00Z");

  auto local = TranUTCtoLocalTime("2018-03-01T08:00:00Z", kLayoutUtc, kLayoutPlain);
  ASSERT_TRUE(local);
  EXPECT_EQ(*local, "2018-03-01 16:00:00");
  // 20:30:05 plus eight hours crosses into the next day, March 1.
  auto http = TranUTCtoLocalTime("Wed, 28 Feb 2018 20:30:05 GMT", kLayoutHttpDate, kLayoutPlain);
  ASSERT_TRUE(http);
  EXPECT_EQ(*http, "2018-03-01 04:30:05");
  EXPECT_FALSE(TranUTCtoLocalTime("garbage", kLayoutUtc, kLayoutPlain));
}

}  // namespace
}  // namespace rz::util
