// UploadSuperFile against the in-memory service: the single-request limit,
// the part layout and completion, resume from the record, restart, and what
// a failing part leaves behind.
#include <gtest/gtest.h>

#include <set>

#include "transfer/handler.h"
#include "transfer/memory_service.h"
#include "transfer/transfer_fixture.h"
#include "util/finisher.h"

namespace rz::transfer::test {
namespace {

constexpr int64_t k32MiB = 33554432;

class UploadTest : public TransferFixture {
 protected:
  void SetUp() override {
    TransferFixture::SetUp();
    settings->partSizeMiB = 1;
    settings->threads = 4;
  }

  // A local file of size bytes; its path.
  std::string MakeFile(int64_t size, uint64_t seed = 1) {
    const std::string path = dir.Sub("big.bin");
    WriteFile(path, Pattern(size, seed));
    return path;
  }
  Error Upload(const std::string& path, bool restart = false, const std::string& storageClass = "") {
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(path));
    return handler.UploadSuperFile(service, path, "b", "big.bin", storageClass, size, kMtime, now.load(), restart,
                                   "Uploading");
  }
  std::string Record(const std::string& path) { return RecordPath(path, "mox:/b/big.bin"); }
  std::set<int> PartsSent() {
    std::set<int> parts;
    for (const auto& c : service->Calls("UploadPart")) parts.insert(c.part);
    return parts;
  }

  static constexpr int64_t kMtime = 1600000000;
  std::shared_ptr<MemoryService> service = std::make_shared<MemoryService>();
  transfer::cliHandler handler;
};

TEST_F(UploadTest, BelowThirtyTwoMiBGoesInOneRequest) {
  const std::string path = MakeFile(k32MiB - 1);
  ASSERT_FALSE(Upload(path));
  EXPECT_EQ(service->Calls("PutObjectFromFile").size(), 1u);
  EXPECT_TRUE(service->Calls("InitiateMultipartUpload").empty());
  EXPECT_TRUE(service->Holds("b", "big.bin", ReadFile(path)));
  EXPECT_TRUE(console().empty()) << "no bar for one request";
}

TEST_F(UploadTest, ThirtyTwoMiBGoesInPartsCompletedInOrder) {
  const std::string path = MakeFile(k32MiB);
  ASSERT_FALSE(Upload(path));
  EXPECT_TRUE(service->Calls("PutObjectFromFile").empty());
  EXPECT_EQ(service->Calls("InitiateMultipartUpload").size(), 1u);
  EXPECT_EQ(service->Calls("UploadPart").size(), 32u);
  EXPECT_EQ(service->Calls("Complete").size(), 1u);
  EXPECT_TRUE(service->Holds("b", "big.bin", ReadFile(path)));
  EXPECT_TRUE(RecordFiles().empty()) << "a completed upload leaves no record";
  EXPECT_LE(service->PeakInFlight(), 4);
}

TEST_F(UploadTest, TenMiBPartsOfAFileJustAboveTheLimit) {
  settings->partSizeMiB = 10;
  const std::string path = MakeFile(k32MiB + 1);
  ASSERT_FALSE(Upload(path));
  EXPECT_EQ(PartsSent(), (std::set<int>{1, 2, 3, 4}));
  EXPECT_TRUE(service->Holds("b", "big.bin", ReadFile(path)));
  // Four parts and the completion: five steps, the last drawn twice (done, then closed).
  const std::string full = "\rUploading |#####| 5/5";
  EXPECT_TRUE(console().ends_with(full + full + "\n")) << console();
}

// Either switch of the console the handler was given keeps the bar away,
// whether the multipart routine is called directly or through utilUploadFile.
TEST_F(UploadTest, QuietOrADisabledBarDrawsNoBar) {
  for (console::Console shown : {console::Console{.quiet = true}, console::Console{.disableBar = true}}) {
    handler = transfer::cliHandler(std::make_shared<const console::Console>(shown));
    const std::string path = MakeFile(k32MiB + 1);
    ASSERT_FALSE(Upload(path, true));
    ASSERT_FALSE(handler.utilUploadFile(service, path, path, "b", "big.bin", "", k32MiB + 1, kMtime, now.load(), true));
    EXPECT_EQ(console().find('|'), std::string::npos) << "quiet " << shown.quiet << ": " << console();
  }
}

TEST_F(UploadTest, AFileReadMoreThanAMinuteAgoIsMeasuredAgain) {
  const std::string path = MakeFile(k32MiB);
  // The caller's size says one request; a minute later that is not trusted.
  ASSERT_FALSE(handler.UploadSuperFile(service, path, "b", "big.bin", "", 10, kMtime, now.load() - 60, false, "U"));
  EXPECT_EQ(service->Calls("PutObjectFromFile").size(), 1u);
  ASSERT_FALSE(handler.UploadSuperFile(service, path, "b", "big.bin", "", 10, kMtime, now.load() - 61, false, "U"));
  EXPECT_EQ(service->Calls("InitiateMultipartUpload").size(), 1u);
  EXPECT_TRUE(service->Holds("b", "big.bin", ReadFile(path)));
}

TEST_F(UploadTest, APartFailingForGoodEndsWithItsErrorAndKeepsTheRecord) {
  const std::string path = MakeFile(k32MiB);
  const Error broken = Error::Service("InternalError", "the seventh part is cursed", "rid", 500);
  service->fault = [&](const Call& c) {
    Fault f;
    if (c.op == "UploadPart" && c.part == 7) f.error = broken;
    if (c.op == "UploadPart" && c.part != 7) f.delay = std::chrono::milliseconds(5);
    return f;
  };
  Error err = Upload(path);
  EXPECT_EQ(err.text(), broken.text());
  EXPECT_EQ(service->InFlight(), 0) << "no worker outlives the call";
  EXPECT_FALSE(service->Data("b", "big.bin"));
  EXPECT_EQ(service->OpenUploads(), 1) << "nothing aborts the upload";

  const BreakPointRecord record = ReadRecord(Record(path));
  std::set<int> recorded;
  for (const auto& p : record.CompltePartList) recorded.insert(static_cast<int>(p.PartNumberId));
  EXPECT_FALSE(recorded.contains(7));
  EXPECT_EQ(recorded.size() + 1, PartsSent().size()) << "every part that finished is in the record";
  EXPECT_EQ(record.UploadId, "upload-1");

  // The same command again sends only what is missing, into the same upload.
  service->fault = nullptr;
  service->ClearCalls();
  ASSERT_FALSE(Upload(path));
  EXPECT_TRUE(service->Calls("InitiateMultipartUpload").empty());
  std::set<int> resent = PartsSent();
  EXPECT_EQ(resent.size() + recorded.size(), 32u);
  for (int n : resent) EXPECT_FALSE(recorded.contains(n)) << n;
  for (const auto& c : service->Calls("UploadPart")) EXPECT_EQ(c.uploadId, "upload-1");
  EXPECT_TRUE(service->Holds("b", "big.bin", ReadFile(path)));
  EXPECT_FALSE(Exists(Record(path)));
}

// Parts are read and digested a group at a time (as many as there are
// workers): each part must go with its own Content-Md5 and CRC-32, whatever
// its place in a group, in a last group cut short, with the last part short,
// and when parts the record has already leave gaps in a group. The service
// refuses a Content-Md5 that is not the part's, and the completion checks the
// CRC-32 of the whole file made from the parts'.
TEST_F(UploadTest, PartsReadInGroupsGoWithTheirOwnDigests) {
  struct Case {
    const char* name;
    int64_t threads;
    int failFirst;  // a part that fails in a first run, leaving gaps for the second; 0: none
    int slowEvery;  // every this many parts the send takes a while, so buffers come back one by one and
                    // parts begin beside others half read; 0: none
  };
  for (const Case& c : {Case{"one at a time", 1, 0, 0}, Case{"groups of three", 3, 0, 0},
                        Case{"sixteen at once", 16, 0, 0}, Case{"resumed with gaps", 10, 4, 0},
                        Case{"begun beside parts half read", 10, 0, 3}, Case{"few workers, uneven", 3, 0, 2}}) {
    SCOPED_TRACE(c.name);
    settings->threads = c.threads;
    service = std::make_shared<MemoryService>();
    const std::string path = MakeFile(k32MiB + 1000, static_cast<uint64_t>(c.threads));
    if (c.failFirst != 0) {
      service->fault = [&](const Call& call) {
        Fault f;
        if (call.op == "UploadPart" && call.part == c.failFirst) f.error = Error::Service("SlowDown", "no", "rid", 503);
        return f;
      };
      ASSERT_EQ(Upload(path).code(), "SlowDown");
      service->fault = nullptr;
      service->ClearCalls();
    }
    if (c.slowEvery != 0) {
      service->fault = [&](const Call& call) {
        Fault f;
        if (call.op == "UploadPart" && call.part % c.slowEvery == 0) f.delay = std::chrono::milliseconds(call.part % 7);
        return f;
      };
    }
    ASSERT_FALSE(Upload(path));
    EXPECT_TRUE(service->Holds("b", "big.bin", ReadFile(path)));
    if (c.failFirst != 0) {
      EXPECT_LT(PartsSent().size(), 33u) << "the second run resumed";
    }
    for (const auto& call : service->Calls("UploadPart")) {
      EXPECT_FALSE(call.contentMd5.empty()) << "part " << call.part << " went without its digest";
    }
  }
}

TEST_F(UploadTest, NoPartIsSentAfterTheFirstFailure) {
  settings->threads = 1;
  service->fault = [](const Call& c) {
    Fault f;
    if (c.op == "UploadPart" && c.part == 1) f.error = Error::Service("SlowDown", "no", "rid", 503);
    return f;
  };
  EXPECT_EQ(Upload(MakeFile(k32MiB)).code(), "SlowDown");
  EXPECT_EQ(service->Calls("UploadPart").size(), 1u);
}

TEST_F(UploadTest, AnEmptyEtagIsAnError) {
  service->fault = [](const Call& c) {
    Fault f;
    if (c.op == "UploadPart" && c.part == 2) f.etag = "";
    return f;
  };
  EXPECT_EQ(Upload(MakeFile(k32MiB)).text(), "get a empty etag when upload part 2");
}

TEST_F(UploadTest, ALostUploadFailsWithTheServicesCode) {
  const std::string path = MakeFile(k32MiB);
  service->fault = [](const Call& c) {
    Fault f;
    if (c.op == "Complete") f.error = Error::Service("NoSuchUpload", "gone", "rid", 404);
    return f;
  };
  EXPECT_EQ(Upload(path).code(), "NoSuchUpload");
  EXPECT_TRUE(Exists(Record(path))) << "kept for a later attempt";
}

TEST_F(UploadTest, MissingSettingsAreReported) {
  const std::string path = MakeFile(k32MiB);
  settings->knowsPartSize = false;
  EXPECT_EQ(Upload(path).text(), "There is no info about multi upload part size found!");
  settings->knowsPartSize = true;
  settings->knowsThreads = false;
  EXPECT_EQ(Upload(path).text(), "There is no info about multi upload thread Num found!");
}

// Parts read side by side: the first part that comes up short decides the
// error, even when a later part beside it finds nothing at all sooner.
TEST_F(UploadTest, AFileThatShrankIsAReadError) {
  struct Case {
    const char* name;
    int64_t threads;
    int64_t shrunkTo;
    const char* error;
  };
  for (const Case& c : {Case{"the last part short", 4, k32MiB - 100, "read size 1048476 != upload size 1048576!"},
                        Case{"halfway through a part", 16, 20 * 1048576 + 524288,
                             "read size 524288 != upload size 1048576!"},
                        Case{"at a part's first byte", 10, 20 * 1048576, "read size 0 != upload size 1048576!"}}) {
    SCOPED_TRACE(c.name);
    settings->threads = c.threads;
    service = std::make_shared<MemoryService>();
    const std::string path = MakeFile(k32MiB);
    std::filesystem::resize_file(path, c.shrunkTo);
    Error err =
        handler.UploadSuperFile(service, path, "b", "big.bin", "", k32MiB, kMtime, now.load(), true, "U");
    EXPECT_EQ(err.text(), c.error);
    EXPECT_TRUE(service->Calls("Complete").empty());
  }
}

TEST_F(UploadTest, AnInterruptWritesTheRecordWithThePartsDone) {
  settings->threads = 1;
  const std::string path = MakeFile(k32MiB);
  BreakPointRecord atInterrupt;
  service->fault = [&](const Call& c) {
    Fault f;
    if (c.op == "UploadPart" && c.part == 5) {
      EXPECT_FALSE(util::GFinisher().Execute());
      atInterrupt = ReadRecord(Record(path));
      f.error = Error::Message("interrupted");
    }
    return f;
  };
  ASSERT_TRUE(Upload(path));
  EXPECT_EQ(atInterrupt.CompltePartList.size(), 4u);
  EXPECT_NE(console().find("\rUploading |###                           | 4/33\n"), std::string::npos) << console();
}

}  // namespace
}  // namespace rz::transfer::test
