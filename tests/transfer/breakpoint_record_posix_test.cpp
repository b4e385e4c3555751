// The breakpoint record's file where POSIX shows more: its mode, and a FIFO
// swapped in for it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "transfer/record_fixture.h"

namespace rz::transfer::test {
namespace {

TEST_F(RecordTest, FileHoldsExactlyTheCompactJsonOwnerOnly) {
  Transfer t;
  auto record = Init(t);
  record->setUploadId("id<&>");
  ASSERT_FALSE(record->finishPart(2, "e2"));
  ASSERT_FALSE(record->finishPart(1, "e1"));
  ASSERT_FALSE(record->Flush());

  const std::string path = PathOf(t);
  EXPECT_EQ(ReadFile(path),
            "{\"md5\":\"0123456789abcdef0123456789abcdef\",\"uploadId\":\"id\\u003c\\u0026\\u003e\",\"fileSize\":"
            "26214400,\"fileModifyTime\":1600000000,\"partsNum\":3,\"partSize\":10485760,\"completePartList\":[{"
            "\"partNumberId\":1,\"eTag\":\"e1\"},{\"partNumberId\":2,\"eTag\":\"e2\"}],\"recordTime\":1700000000}");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(RecordFiles(), std::vector<std::string>{util::StringMd5(t.srcKey + "_mox:/b/dir/big.iso")})
      << "the new file was renamed over, nothing else is left";
}

// The record file is made readable by group and others between two writes, and the next flush must
// still leave it at 0600.
TEST_F(RecordTest, RewritingAnOwnerReadableRecordKeepsItOwnerOnly) {
  Transfer t;
  auto record = Written(t);
  ::chmod(PathOf(t).c_str(), 0755);
  ASSERT_FALSE(record->finishPart(2, "e2"));
  ASSERT_FALSE(record->Flush());
  struct stat st {};
  ASSERT_EQ(::stat(PathOf(t).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RecordTest, AFifoInPlaceOfTheRecordFailsAtOnceUntilRestart) {
  Transfer t;
  Init(t);
  const std::string path = PathOf(t);
  ::unlink(path.c_str());
  // A FIFO at the record's path would block a plain open for reading until a writer appears, which
  // is why the guard thread below exists.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Should the read ever block on the FIFO, a writer comes by after 10 s and the
  // test fails on the message instead of hanging the suite.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread guard([&] {
    std::unique_lock lock(mu);
    // Returns at once when the main thread sets done, so in a passing run the guard never touches
    // the FIFO.
    if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) return;
    // With O_NONBLOCK this open succeeds only while a reader is waiting, and closing it then
    // releases that reader with end of file. With no reader it fails and is ignored.
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  Error err;
  Init(t, false, 10 * MiB, &err);
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  guard.join();
  EXPECT_NE(err.text().find("not a regular file"), std::string::npos) << err.text();

  // A restart must report needRestart and leave something other than a FIFO at the path.
  auto restarted = Init(t, true);
  EXPECT_TRUE(restarted->needRestart());
  struct stat st {};
  EXPECT_FALSE(::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "restart replaces it";
}

}  // namespace
}  // namespace rz::transfer::test
