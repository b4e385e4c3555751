// End-to-end: the storage facade against a running mox-emulator. Skipped when
// the build has no emulator target.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sdk/mox/client.h"
#include "support/process.h"
#include "util/digest.h"

namespace rz::sdk::mox {
namespace {

constexpr const char* kAccessKey = "AKE2E0001";
constexpr const char* kSecretKey = "e2e/secret+key";

// Runs the emulator with one region on a free port and stops it at the end.
class Emulator {
 public:
  // Forks the emulator with its stdout on a pipe, then reads that pipe until the emulator prints
  // the line naming its region's address, and keeps the port from that line. Port 0 in the region
  // spec leaves the choice of port to the emulator. The parent closes its write end so that read
  // returns 0 once the child exits. On any failure port_ stays 0, which SetUp reports.
  explicit Emulator(const std::string& data_dir) {
#ifdef RZ_EMULATOR_BIN
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the exec'd program; the dup2 copy on stdout does not
    // carry the flag, so only stdout stays open in it.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      // The emulator takes the pair as "access:secret", the same pair the client signs with, so
      // the emulator accepts its requests.
      std::string key = std::string(kAccessKey) + ":" + kSecretKey;
      ::execl(RZ_EMULATOR_BIN, RZ_EMULATOR_BIN, "--data", data_dir.c_str(), "--key", key.c_str(), "--region",
              "bj=127.0.0.1:0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string seen;
    const std::string marker = "region bj on http://127.0.0.1:";
    // At most 300 polls of 100 ms each, about 30 seconds in all, stopping as soon as a port has
    // been parsed.
    for (int waited = 0; waited < 300 && port_ == 0; ++waited) {
      pollfd p{out[0], POLLIN, 0};
      // A poll timeout or interruption just counts as one wait.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      // 0 means no writer holds the pipe any more, that is, the emulator exited, or exec failed
      // and _exit ran, so there is nothing left to wait for.
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
      auto at = seen.find(marker);
      if (at != std::string::npos && seen.find('\n', at) != std::string::npos) {
        port_ = std::stoi(seen.substr(at + marker.size()));
      }
    }
    ::close(out[0]);
#else
    (void)data_dir;
#endif
  }
  // Only a forked child (pid_ > 0) is signalled, and waitpid reaps it so no zombie is left.
  ~Emulator() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class EmulatorE2E : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef RZ_EMULATOR_BIN
    // GTEST_SKIP returns from SetUp, so without the emulator nothing below runs.
    GTEST_SKIP() << "built without mox-emulator";
#endif
    // data_ is declared before emulator_, and members are destroyed in reverse order, so the
    // emulator is stopped before its data directory object is destroyed.
    emulator_ = std::make_unique<Emulator>(data_.path());
    ASSERT_NE(emulator_->port(), 0) << "the emulator did not report its port";
    endpoint_ = "localhost:" + std::to_string(emulator_->port());
    client_ = NewClient(kAccessKey, kSecretKey, endpoint_).value();
  }

  rz::test::TempDir data_;
  rz::test::TempDir work_;
  std::unique_ptr<Emulator> emulator_;
  std::string endpoint_;
  std::shared_ptr<Client> client_;
};

// Turns a Result into an Error that is falsy on success, so that ASSERT_FALSE can check calls
// returning a value the same way it checks calls returning a bare Error.
template <class T>
Error ErrOf(const Result<T>& r) {
  return r ? Error() : r.error();
}

TEST_F(EmulatorE2E, BucketsAndObjects) {
  Client& c = *client_;
  const std::string bucket = "e2e-objects";
  ASSERT_FALSE(ErrOf(c.PutBucket(bucket)));
  EXPECT_FALSE(c.HeadBucket(bucket));
  EXPECT_EQ(c.HeadBucket("e2e-missing").status(), 404);
  // "bj" is the only region the emulator was started with; value_or turns a failure into a visible
  // "?" mismatch.
  EXPECT_EQ(c.GetBucketLocation(bucket).value_or("?"), "bj");
  auto buckets = c.ListBuckets();
  ASSERT_TRUE(buckets.has_value()) << buckets.error().text();
  ASSERT_TRUE(buckets->Buckets);

  // The key below holds a space and a '+', so the transfer also checks how the key is encoded.
  std::string data = digest::RandomBytes(300000);
  rz::test::WriteFile(work_.Sub("up"), data);
  PutObjectArgs args;
  args.StorageClass = "STANDARD";
  args.UserMeta = {{"origin", "e2e"}};
  auto etag = c.PutObjectFromFile(bucket, "dir/a b+c.bin", work_.Sub("up"), &args);
  ASSERT_TRUE(etag.has_value()) << etag.error().text();
  // A whole-object upload is expected to return the MD5 hex of its content as its ETag.
  EXPECT_EQ(*etag, digest::Md5Hex(data));

  auto meta = c.GetObjectMeta(bucket, "dir/a b+c.bin");
  ASSERT_TRUE(meta.has_value()) << meta.error().text();
  EXPECT_EQ(meta->ContentLength, static_cast<int64_t>(data.size()));
  // The metadata was set as "origin" and is read back under "Origin".
  EXPECT_EQ(meta->UserMeta["Origin"], "e2e");
  EXPECT_EQ(c.GetObjectMeta(bucket, "nope").error().code(), "NotFound");

  // The range is inclusive: bytes 100 to 199 are 100 bytes, hence substr(100, 100).
  auto ranged = c.GetObject(bucket, "dir/a b+c.bin", nullptr, {100, 199});
  ASSERT_TRUE(ranged.has_value()) << ranged.error().text();
  EXPECT_EQ(ReadAll(*ranged->Body).value(), data.substr(100, 100));
  ranged->Body->Close();

  ASSERT_FALSE(c.BasicGetObjectToFile(bucket, "dir/a b+c.bin", work_.Sub("down")));
  EXPECT_TRUE(rz::test::ReadFile(work_.Sub("down")) == data);

  auto copied = c.CopyObject(bucket, "copy/x", bucket, "dir/a b+c.bin", nullptr);
  ASSERT_TRUE(copied.has_value()) << copied.error().text();

  for (const char* key : {"list/1", "list/2", "list/3"}) {
    rz::test::WriteFile(work_.Sub("small"), key);
    ASSERT_TRUE(c.PutObjectFromFile(bucket, key, work_.Sub("small"), nullptr).has_value());
  }
  std::vector<std::string> listed;
  ListObjectsArgs page{"", "", 2, "list/"};
  // Follows truncated pages by setting Marker to NextMarker, or to the last key listed when
  // NextMarker is empty. The guard caps the loop at 10 pages, so a server that always reports
  // truncation cannot hang the test.
  for (int guard = 0; guard < 10; ++guard) {
    auto result = c.ListObjects(bucket, &page);
    ASSERT_TRUE(result.has_value()) << result.error().text();
    if (result->Contents)
      for (const auto& o : *result->Contents) listed.push_back(o.Key);
    if (!result->IsTruncated) break;
    page.Marker = result->NextMarker.empty() ? listed.back() : result->NextMarker;
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"list/1", "list/2", "list/3"}));

  auto deleted = c.DeleteMultipleObjectsFromKeyList(bucket, {"list/1", "list/2", "list/3"});
  // An end-of-input error is accepted here alongside success.
  EXPECT_TRUE(deleted.has_value() || deleted.error().IsEndOfInput()) << deleted.error().text();
  EXPECT_FALSE(c.DeleteObject(bucket, "copy/x"));
  EXPECT_EQ(c.GetObjectMeta(bucket, "list/2").error().status(), 404);

  std::string url = c.BasicGeneratePresignedUrl(bucket, "dir/a b+c.bin", 600).value();
  // Fetches with curl, outside the SDK. -f makes curl exit non-zero on an HTTP error status, so a
  // refused signature fails the status check.
  auto fetched = rz::test::Run("curl", {"-s", "-f", "-o", work_.Sub("presigned"), url});
  EXPECT_EQ(fetched.status, 0) << url << "\n" << fetched.err;
  EXPECT_TRUE(rz::test::ReadFile(work_.Sub("presigned")) == data);
}

TEST_F(EmulatorE2E, MultipartWithPartCopy) {
  Client& c = *client_;
  const std::string bucket = "e2e-multipart";
  ASSERT_FALSE(ErrOf(c.PutBucket(bucket)));
  // 5 MiB uploaded from memory as part 1 and a 1 MiB object copied in as part 2, so the completed
  // object must equal first followed by source.
  std::string first = digest::RandomBytes(5 << 20);
  std::string source = digest::RandomBytes(1 << 20);
  rz::test::WriteFile(work_.Sub("src"), source);
  ASSERT_TRUE(c.PutObjectFromFile(bucket, "source", work_.Sub("src"), nullptr).has_value());

  auto init = c.InitiateMultipartUpload(bucket, "big", "", nullptr);
  ASSERT_TRUE(init.has_value()) << init.error().text();
  auto e1 = c.UploadPartFromBytes(bucket, "big", init->UploadId, 1, first, nullptr);
  ASSERT_TRUE(e1.has_value()) << e1.error().text();
  UploadPartCopyArgs range;
  // Covers the whole source: "bytes=0-1048575".
  range.SourceRange = "bytes=0-" + std::to_string(source.size() - 1);
  auto e2 = c.UploadPartCopy(bucket, "big", bucket, "source", init->UploadId, 2, &range);
  ASSERT_TRUE(e2.has_value()) << e2.error().text();
  CompleteMultipartUploadArgs parts{std::vector<UploadInfoType>{{1, *e1}, {2, e2->ETag}}};
  auto done = c.CompleteMultipartUploadFromStruct(bucket, "big", init->UploadId, parts, nullptr);
  ASSERT_TRUE(done.has_value()) << done.error().text();
  ASSERT_FALSE(c.BasicGetObjectToFile(bucket, "big", work_.Sub("big")));
  EXPECT_TRUE(rz::test::ReadFile(work_.Sub("big")) == first + source);

  auto other = c.InitiateMultipartUpload(bucket, "aborted", "", nullptr);
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(c.AbortMultipartUpload(bucket, "aborted", other->UploadId));
  // Once the upload is aborted, its id no longer accepts parts.
  EXPECT_EQ(c.UploadPartFromBytes(bucket, "aborted", other->UploadId, 1, std::string_view("x"), nullptr).error().code(),
            "NoSuchUpload");
}

TEST_F(EmulatorE2E, BucketSettings) {
  Client& c = *client_;
  const std::string bucket = "e2e-settings";
  ASSERT_FALSE(ErrOf(c.PutBucket(bucket)));
  EXPECT_FALSE(c.PutBucketAclFromCanned(bucket, "public-read"));
  EXPECT_TRUE(c.GetBucketAcl(bucket).has_value());

  EXPECT_FALSE(c.PutBucketStorageclass(bucket, "COLD"));
  EXPECT_EQ(c.GetBucketStorageclass(bucket).value_or("?"), "COLD");

  // Logs go to the bucket itself under "logs/".
  EXPECT_FALSE(c.PutBucketLoggingFromStruct(bucket, {bucket, "logs/"}));
  auto logging = c.GetBucketLogging(bucket);
  ASSERT_TRUE(logging.has_value()) << logging.error().text();
  EXPECT_EQ(logging->TargetPrefix, "logs/");
  EXPECT_FALSE(c.DeleteBucketLogging(bucket));

  const std::string rules =
      R"({"rule":[{"id":"r1","status":"enabled","resource":["e2e-settings/*"],"condition":{"time":{"dateGreaterThan":"2030-01-01"}},"action":{"name":"Delete"}}]})";
  EXPECT_FALSE(c.PutBucketLifecycleFromString(bucket, rules));
  auto lifecycle = c.GetBucketLifecycle(bucket);
  ASSERT_TRUE(lifecycle.has_value()) << lifecycle.error().text();
  ASSERT_TRUE(lifecycle->Rule);
  EXPECT_EQ((*lifecycle->Rule)[0].Id, "r1");
  EXPECT_FALSE(c.DeleteBucketLifecycle(bucket));
  // The bucket holds no objects at this point.
  EXPECT_FALSE(c.DeleteBucket(bucket));
}

}  // namespace
}  // namespace rz::sdk::mox
