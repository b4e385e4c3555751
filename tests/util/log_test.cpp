/*
 * Tests for the logger. Each LoggerTest points a Logger's standard streams at two temporary files
 * and selects stdout output. Records are then written through the RZ_LOG* macros and the captured
 * text is compared. FixClock pins the time, so timestamps and time-rotated file names are
 * predictable. LogFileTest switches that fixture to file output in a temporary directory, so
 * rotation by time and by size, re-creation and the fallback to stderr are checked by reading the
 * files back. Free tests cover the process-wide default logger and the size and file-name helpers.
 */
#include "util/log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/process.h"
#include "util/error.h"

namespace rz::log {
namespace {

// An in-memory stand-in for stdout or stderr.
class Capture {
 public:
  // The temporary file is opened for both writing and reading. The logger writes into it through
  // get(), and Text() reads it back.
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  std::FILE* get() const { return file_; }
  std::string Text() const {
    // Flushing first makes buffered writes visible. Seeking back to the end after reading lets
    // later records append after the existing text, so Text() can be called again and again.
    std::fflush(file_);
    std::fseek(file_, 0, SEEK_SET);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
    std::fseek(file_, 0, SEEK_END);
    return text;
  }

 private:
  std::FILE* file_;
};

// A local time that reads the same in any time zone.
std::chrono::system_clock::time_point LocalInstant(int y, int mo, int d, int h, int mi, int s, int micros = 0) {
  // tm_isdst = -1 lets mktime decide daylight saving, so the fields are taken as local wall-clock
  // time. The records are expected to show these same fields, e.g. 07:08:09 prints as 07:08:09
  // whatever the zone.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  // std::tm has no sub-second field, so the microseconds are added afterwards. For example, 12345
  // shows as .012345 under "ltime".
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(micros);
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both streams go to captures so nothing reaches the terminal, and HandlerStdout makes out_
    // the default destination.
    logger_.SetStandardStreams(out_.get(), err_.get());
    logger_.SetHandler(HandlerStdout);
  }
  void FixClock(std::chrono::system_clock::time_point t) {
    now_ = t;
    // The lambda reads now_ at each call, so a test can move now_ later without calling FixClock
    // again.
    logger_.SetClock([this] { return now_; });
  }

  // These are declared before logger_, so logger_ is destroyed first, while the files it points at
  // are still open.
  Capture out_, err_;
  Logger logger_;
  std::chrono::system_clock::time_point now_;
};

TEST_F(LoggerTest, DefaultRecordLayout) {
  RZ_LOGF_TO(logger_, DEBUG, "hello %d", 5);
  const std::regex layout(
      R"(\[DEBUG\] \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6} log_test\.cpp:\d+:TestBody: hello 5\n)");
  EXPECT_TRUE(std::regex_match(out_.Text(), layout)) << out_.Text();
  EXPECT_EQ(err_.Text(), "");
}

TEST_F(LoggerTest, FieldsFollowTheFormatList) {
  FixClock(LocalInstant(2024, 5, 6, 7, 8, 9, 12345));
  struct Case {
    std::vector<std::string> format;
    std::string want;
  };
  // Unknown names such as "nope" and the upper-case "LEVEL" are skipped, and an empty list writes
  // nothing. The line break belongs to msg, so a field after msg follows the newline. "time" stops
  // at seconds, while "ltime" adds six microsecond digits.
  const std::vector<Case> cases = {
      {{"msg"}, "hi\n"},
      {{"nope", "msg", "LEVEL"}, "hi\n"},
      {{}, ""},
      {{"msg", "level"}, "hi\n [WARN]"},
      {{"level", "time", "msg"}, "[WARN] 2024-05-06 07:08:09 hi\n"},
      {{"ltime"}, "2024-05-06 07:08:09.012345"},
  };
  for (const auto& c : cases) {
    // A fresh capture per case keeps each case's output separate from the others.
    Capture out;
    logger_.SetStandardStreams(out.get(), err_.get());
    logger_.SetLogFormat(c.format);
    RZ_LOGF_TO(logger_, WARN, "hi");
    EXPECT_EQ(out.Text(), c.want) << testing::PrintToString(c.format);
  }
}

TEST_F(LoggerTest, LocationNamesFileLineAndFunction) {
  logger_.SetLogFormat({"location"});
  // "location" reports the line of the macro call, which is the line after this one.
  const int line = __LINE__ + 1;
  RZ_LOGF_TO(logger_, INFO, "x");
  EXPECT_EQ(out_.Text(), "log_test.cpp:" + std::to_string(line) + ":TestBody:");

  Capture out;
  logger_.SetStandardStreams(out.get(), err_.get());
  // Inside a lambda the enclosing function is operator(), so the reported name comes from the
  // calling function, not from the test.
  [&] { RZ_LOGF_TO(logger_, INFO, "x"); }();
  EXPECT_NE(out.Text().find(":operator():"), std::string::npos) << out.Text();
}

TEST_F(LoggerTest, ThresholdDropsLowerLevels) {
  logger_.SetLogFormat({"level"});
  logger_.SetLogLevel(INFO);
  // With threshold INFO only DEBUG is dropped. Records with only a level field have no newline, so
  // they run together.
  for (Level level : {DEBUG, INFO, WARN, ERROR, FATAL}) RZ_LOGF_TO(logger_, level, "m");
  EXPECT_EQ(out_.Text(), "[INFO][WARN][ERROR][FATAL]") << "records without msg have no line break";
  EXPECT_FALSE(logger_.Enabled(DEBUG));
  // PANIC counts as enabled even though the threshold was set to INFO.
  EXPECT_TRUE(logger_.Enabled(PANIC));
}

TEST_F(LoggerTest, HandlerZeroWritesNothingButPanicStillThrows) {
  logger_.SetHandler(HandlerNone);
  int evaluated = 0;
  for (Level level : {DEBUG, INFO, WARN, ERROR, FATAL, PANIC}) {
    EXPECT_FALSE(logger_.Enabled(level));
    // Both macro forms must skip evaluating their arguments when the level is disabled, so
    // evaluated stays 0.
    RZ_LOGF_TO(logger_, level, "%d", ++evaluated);
    RZ_LOG_TO(logger_, level, ++evaluated);
  }
  EXPECT_EQ(evaluated, 0) << "arguments of a dropped record are not evaluated";
  try {
    // Even with no output at all, a panic still throws FatalFailure carrying the formatted text.
    RZ_PANICF_TO(logger_, "broken %s", "conf");
    FAIL() << "no throw";
  } catch (const FatalFailure& e) {
    EXPECT_STREQ(e.what(), "broken conf");
  }
  EXPECT_THROW(RZ_PANIC_TO(logger_, "a", 1), FatalFailure);
  EXPECT_EQ(out_.Text() + err_.Text(), "");
}

TEST_F(LoggerTest, PanicLogsThenThrows) {
  logger_.SetLogFormat({"level", "msg"});
  try {
    // The concat form joins "gone" and 3 with a blank. The same text is both written to the log
    // and returned by what().
    RZ_PANIC_TO(logger_, "gone", 3);
    FAIL() << "no throw";
  } catch (const FatalFailure& e) {
    EXPECT_STREQ(e.what(), "gone 3");
  }
  EXPECT_EQ(out_.Text(), "[PANIC] gone 3\n");
}

TEST_F(LoggerTest, ConcatFormJoinsValuesWithBlanks) {
  logger_.SetLogFormat({"msg"});
  RZ_LOG_TO(logger_, DEBUG, "a", 1, true);
  EXPECT_EQ(out_.Text(), "a 1 true\n");
}

TEST_F(LoggerTest, HandlerBitsChooseStreams) {
  logger_.SetLogFormat({"msg"});
  logger_.SetHandler(HandlerStderr);
  RZ_LOGF_TO(logger_, INFO, "one");
  // Handler values are bits, and OR-ing two of them writes each record to both streams.
  logger_.SetHandler(HandlerStdout | HandlerStderr);
  RZ_LOGF_TO(logger_, INFO, "two");
  EXPECT_EQ(out_.Text(), "two\n");
  EXPECT_EQ(err_.Text(), "one\ntwo\n");
}

TEST_F(LoggerTest, ConcurrentRecordsStayWhole) {
  logger_.SetLogFormat({"level", "msg"});
  constexpr int kThreads = 4, kEach = 200;
  const std::string filler(200, 'x');
  {
    // The jthreads join when this block ends, so all 800 records are written before out_ is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) RZ_LOGF_TO(logger_, INFO, "t%d i%d %s end", t, i, filler);
      });
    }
  }
  std::istringstream lines(out_.Text());
  const std::regex whole(R"(\[INFO\] t\d i\d+ x{200} end)");
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // Interleaved writes would break a line's pattern, and the count below shows that no record
    // was lost.
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
  }
  EXPECT_EQ(count, kThreads * kEach);
}

TEST(DefaultLogger, SilentUntilTurnedOnAndNeverHoldsUpExit) {
  // DefaultLogger returns the same object on every call, and that object starts with even PANIC
  // disabled.
  EXPECT_EQ(&DefaultLogger(), &DefaultLogger());
  EXPECT_FALSE(DefaultLogger().Enabled(PANIC));
  // The "threadsafe" style re-runs the test binary for the death test. std::exit must still get
  // both queued records onto stderr, in order, before the process ends with code 3.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The writer thread is alive and idle when the process ends.
  EXPECT_EXIT(
      {
        DefaultLogger().SetHandler(HandlerStderr);
        RZ_DEBUGF("bye %s", "now");
        RZ_DEBUG("as", "values");
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), R"(\[DEBUG\] .*log_test\.cpp:[0-9]+:TestBody: bye now.*\[DEBUG\] .* as values)");
}

TEST(LogNames, SizeString) {
  struct Case {
    int64_t n;
    std::string want;
  };
  // The value is shown in the largest unit that is at least 1, truncated, so 1048575 gives 1023kB.
  // From 1024^4 on the result is "SUPER-LARGE", and a negative value prints bare.
  for (const auto& c : std::vector<Case>{{0, "0B"},
                                         {1023, "1023B"},
                                         {1024, "1kB"},
                                         {1048575, "1023kB"},
                                         {1048576, "1MB"},
                                         {1073741824, "1GB"},
                                         {1099511627775LL, "1023GB"},
                                         {1099511627776LL, "SUPER-LARGE"},
                                         {-5, "-5"}}) {
    EXPECT_EQ(getSizeString(c.n), c.want) << c.n;
  }
}

TEST(LogNames, NextFileName) {
  struct Case {
    std::string in, want;
  };
  // The number between the last two dots is incremented, and a non-numeric or empty one restarts
  // at 1. A name without ".log" gets ".1.log", or ".log" after its incremented trailing number
  // ("a.7" gives "a.8.log").
  for (const auto& c : std::vector<Case>{{"rotating-1GB.0.log", "rotating-1GB.1.log"},
                                         {"rotating-1GB.9.log", "rotating-1GB.10.log"},
                                         {"rotating-1GB.x.log", "rotating-1GB.1.log"},
                                         {"rotating-1GB..log", "rotating-1GB.1.log"},
                                         {"plain", "plain.1.log"},
                                         {"a.7", "a.8.log"}}) {
    EXPECT_EQ(getNextFileName(c.in), c.want) << c.in;
  }
}

TEST(LogNames, FileInfo) {
  test::TempDir dir;
  test::WriteFile(dir.Sub("f"), "12345");
  // The result is the file size and whether the file exists; a missing file gives -1 and false.
  EXPECT_EQ(getFileInfo(dir.Sub("f")), (std::pair<int64_t, bool>{5, true}));
  EXPECT_EQ(getFileInfo(dir.Sub("missing")), (std::pair<int64_t, bool>{-1, false}));
}

class LogFileTest : public LoggerTest {
 protected:
  void SetUp() override {
    LoggerTest::SetUp();
    // File output only, with message-only records, so each file holds exactly the lines "text\n".
    logger_.SetHandler(HandlerFile);
    logger_.SetLogFormat({"msg"});
    logger_.SetLogDir(dir_.path());
  }
  std::string Read(const std::string& name) const { return test::ReadFile(dir_.Sub(name)); }
  test::TempDir dir_;
};

TEST_F(LogFileTest, TimeRotationNamesFilesByTheRecordTime) {
  FixClock(LocalInstant(2024, 5, 6, 7, 8, 9));
  struct Case {
    RotateStrategy type;
    std::string name;
  };
  // Each file name comes from the clock's time at the record, not from the wall clock. RotateNone
  // always uses default.log.
  for (const auto& c : std::vector<Case>{{RotateNone, "default.log"},
                                         {RotateDaily, "2024-05-06.log"},
                                         {RotateHourly, "2024-05-06_07.log"},
                                         {RotateMinutely, "2024-05-06_07-08.log"}}) {
    logger_.SetRotateType(c.type);
    RZ_LOGF_TO(logger_, INFO, "rec %d", int(c.type));
    EXPECT_EQ(logger_.LogFile(), c.name);
    EXPECT_EQ(Read(c.name), fmt::format("rec {}\n", int(c.type))) << c.name;
  }
}

TEST_F(LogFileTest, UnknownRotateTypeIsStoredBackAsHourly) {
  FixClock(LocalInstant(2024, 5, 6, 23, 59, 0));
  // An out-of-range strategy is expected to be read back as RotateHourly, and the files are named
  // per hour.
  logger_.SetRotateType(static_cast<RotateStrategy>(9));
  RZ_LOGF_TO(logger_, INFO, "a");
  EXPECT_EQ(logger_.RotateType(), RotateHourly);
  EXPECT_EQ(Read("2024-05-06_23.log"), "a\n");

  // 23:59 plus one minute is 00:00 on the 7th, so both the hour and the date in the name change.
  now_ += std::chrono::minutes(1);  // the next hour, and the next day
  RZ_LOGF_TO(logger_, INFO, "b");
  EXPECT_EQ(Read("2024-05-07_00.log"), "b\n");
  EXPECT_EQ(Read("2024-05-06_23.log"), "a\n");

  now_ -= std::chrono::minutes(1);  // back to an hour whose file exists: appended, not emptied
  RZ_LOGF_TO(logger_, INFO, "c");
  EXPECT_EQ(Read("2024-05-06_23.log"), "a\nc\n");
}

TEST_F(LogFileTest, SizeRotationContinuesInTheFirstFileWithRoom) {
  logger_.SetRotateType(RotateBySize);
  logger_.SetRotateSize(20);
  // Here 18 + 4 bytes would exceed 20, so .0 is passed over, while .1, holding 4 bytes, has room.
  test::WriteFile(dir_.Sub("rotating-20B.0.log"), std::string(18, 'f'));  // no room for 4 bytes
  test::WriteFile(dir_.Sub("rotating-20B.1.log"), "old\n");
  RZ_LOGF_TO(logger_, INFO, "new");
  EXPECT_EQ(logger_.LogFile(), "rotating-20B.1.log");
  EXPECT_EQ(Read("rotating-20B.1.log"), "old\nnew\n");
  EXPECT_EQ(Read("rotating-20B.0.log"), std::string(18, 'f'));

  // 8 + 3 * 4 = 20 fits exactly; the next record starts rotating-20B.2.log afresh.
  test::WriteFile(dir_.Sub("rotating-20B.2.log"), "stale");
  // Adding three 4-byte records to the 8 bytes already there reaches exactly 20. The fourth would
  // make 24, so it opens .2 and truncates its stale content.
  for (int i = 0; i < 3; ++i) RZ_LOGF_TO(logger_, INFO, "m%02d", i);
  EXPECT_EQ(logger_.LogFile(), "rotating-20B.1.log");
  RZ_LOGF_TO(logger_, INFO, "m03");
  EXPECT_EQ(logger_.LogFile(), "rotating-20B.2.log");
  EXPECT_EQ(Read("rotating-20B.2.log"), "m03\n");
  EXPECT_EQ(Read("rotating-20B.1.log"), "old\nnew\nm00\nm01\nm02\n");
}

TEST_F(LogFileTest, SizeRotationDefaultsToOneGiB) {
  logger_.SetRotateType(RotateBySize);
  RZ_LOGF_TO(logger_, INFO, "x");
  // An unset size is stored back as 1073741824, and the file name takes its size text from
  // getSizeString.
  EXPECT_EQ(logger_.RotateSize(), 1073741824);
  EXPECT_EQ(logger_.LogFile(), "rotating-1GB.0.log");
  EXPECT_EQ(Read("rotating-1GB.0.log"), "x\n");
}

TEST_F(LogFileTest, DeletedFileIsMadeAgain) {
  FixClock(LocalInstant(2024, 1, 2, 3, 4, 5));
  RZ_LOGF_TO(logger_, INFO, "a");
  // The next record must create the file again rather than write to the removed one.
  std::filesystem::remove(dir_.Sub("default.log"));
  RZ_LOGF_TO(logger_, INFO, "b");
  EXPECT_EQ(Read("default.log"), "b\n");
}

TEST_F(LogFileTest, UnopenableFileSendsTheRecordToStderrUntilItWorks) {
  logger_.SetLogDir(dir_.Sub("later"));
  // The directory does not exist yet, so opening fails and the record goes to err_. After the
  // directory is created, records reach the file and err_ gets nothing more.
  RZ_LOGF_TO(logger_, INFO, "first");
  EXPECT_EQ(err_.Text(), "first\n");
  std::filesystem::create_directory(dir_.Sub("later"));
  RZ_LOGF_TO(logger_, INFO, "second");
  EXPECT_EQ(test::ReadFile(dir_.Sub("later/default.log")), "second\n");
  EXPECT_EQ(err_.Text(), "first\n");
  EXPECT_EQ(out_.Text(), "");
}

TEST_F(LogFileTest, EmptyDirectoryDefaultsToTmp) {
  // A minute long past, so the name cannot clash with real logs.
  FixClock(LocalInstant(1999, 12, 31, 23, 58, 0));
  // An empty directory is stored back as "/tmp", which LogDir() then reports.
  logger_.SetLogDir("");
  logger_.SetRotateType(RotateMinutely);
  RZ_LOGF_TO(logger_, INFO, "tmp");
  EXPECT_EQ(logger_.LogDir(), "/tmp");
  const std::string path = "/tmp/1999-12-31_23-58.log";
  EXPECT_EQ(test::ReadFile(path), "tmp\n");
  std::filesystem::remove(path);
}

// A run whose standard output carries data moves the records off it; a logger
// that writes nowhere, or elsewhere only, stays as it is.
TEST_F(LoggerTest, KeepOffStandardOutputMovesRecordsToStandardError) {
  struct Case {
    Handler before;
    Handler after;
  };
  const Case cases[] = {
      {HandlerStdout, HandlerStderr},
      {HandlerStdout | HandlerStderr, HandlerStderr},
      {HandlerNone, HandlerNone},
      {HandlerStderr, HandlerStderr},
  };
  for (const auto& c : cases) {
    Capture out, err;
    logger_.SetStandardStreams(out.get(), err.get());
    logger_.SetLogFormat({"msg"});
    logger_.SetHandler(c.before);
    // The stdout bit is replaced by stderr, a stderr-only handler is left unchanged, and
    // HandlerNone stays none.
    logger_.KeepOffStandardOutput();
    EXPECT_EQ(logger_.GetHandler(), c.after) << int(c.before);
    RZ_LOGF_TO(logger_, DEBUG, "r");
    EXPECT_EQ(out.Text(), "") << int(c.before);
    EXPECT_EQ(err.Text(), c.after == HandlerNone ? "" : "r\n") << int(c.before);
  }
  // The loop's captures close at the end of each pass, so the logger is pointed back at the
  // fixture's open files.
  logger_.SetStandardStreams(out_.get(), err_.get());
}

}  // namespace
}  // namespace rz::log
