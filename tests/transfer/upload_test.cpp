// UploadObject and the handler's Upload against the in-memory service: the
// single-request limit, the part layout and completion, resume from the
// record, restart, what a failing part leaves behind, and the handler's fresh
// start of an upload the service lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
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
    return UploadObject(env, {service, path, "b", "big.bin", storageClass, {size, kMtime, now.load()}, restart,
                         "Uploading", shown});
  }
  std::string Record(const std::string& path) { return RecordPath(path, "mox:/b/big.bin"); }
  std::set<int> PartsSent() {
    std::set<int> parts;
    for (const auto& c : service->Calls("UploadPart")) parts.insert(c.part);
    return parts;
  }

  static constexpr int64_t kMtime = 1600000000;
  std::shared_ptr<MemoryService> service = std::make_shared<MemoryService>();
  transfer::cliHandler handler{env};
  console::Console shown;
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

// Either switch of the request's console keeps the bar away, whether the
// multipart routine is called directly or through the handler's Upload.
TEST_F(UploadTest, QuietOrADisabledBarDrawsNoBar) {
  for (console::Console switches : {console::Console{.quiet = true}, console::Console{.disableBar = true}}) {
    shown = switches;
    const std::string path = MakeFile(k32MiB + 1);
    ASSERT_FALSE(Upload(path, true));
    ASSERT_FALSE(handler.Upload({service, path, "b", "big.bin", "", {k32MiB + 1, kMtime, now.load()}, true,
                                 "Uploading", shown}));
    EXPECT_EQ(console().find('|'), std::string::npos) << "quiet " << shown.quiet << ": " << console();
  }
}

// The service lost the upload as a whole: the handler starts it afresh once,
// under its own caption; a second loss is the error.
TEST_F(UploadTest, TheHandlerStartsALostUploadAfreshOnce) {
  const std::string path = MakeFile(k32MiB + 1);
  for (int losses : {1, 2}) {
    SCOPED_TRACE(losses);
    service = std::make_shared<MemoryService>();
    std::atomic<int> lost{0};
    service->fault = [&](const Call& c) {
      Fault f;
      if (c.op == "UploadPart" && c.part == 1 && lost.fetch_add(1) < losses) {
        f.error = Error::Service("NoSuchUpload", "no such upload", "rid", 404);
      }
      return f;
    };
    const size_t before = console().size();
    Error err = handler.Upload({service, path, "b", "big.bin", "", {k32MiB + 1, kMtime, now.load()}, false});
    EXPECT_EQ(service->Calls("InitiateMultipartUpload").size(), 2u);
    if (losses == 1) {
      ASSERT_FALSE(err) << err.text();
      // The bar is drawn once there is progress: the second start's, finished.
      EXPECT_NE(console().find("Retry Uploading |", before), std::string::npos) << console().substr(before);
      EXPECT_TRUE(service->Holds("b", "big.bin", ReadFile(path)));
    } else {
      EXPECT_EQ(err.code(), "NoSuchUpload");
      EXPECT_FALSE(service->Data("b", "big.bin"));
    }
  }
}

TEST_F(UploadTest, AFileReadMoreThanAMinuteAgoIsMeasuredAgain) {
  const std::string path = MakeFile(k32MiB);
  // The caller's size says one request; a minute later that is not trusted.
  ASSERT_FALSE(UploadObject(env, {service, path, "b", "big.bin", "", {10, kMtime, now.load() - 60}, false, "U", shown}));
  EXPECT_EQ(service->Calls("PutObjectFromFile").size(), 1u);
  ASSERT_FALSE(UploadObject(env, {service, path, "b", "big.bin", "", {10, kMtime, now.load() - 61}, false, "U", shown}));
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
    Error err = UploadObject(env, {service, path, "b", "big.bin", "", {k32MiB, kMtime, now.load()}, true, "U", shown});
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

// Sets the file's modification time to seconds and nanoseconds after 1970.
void SetMtime(const std::string& path, int64_t seconds, int64_t nanos) {
  namespace c = std::chrono;
  std::filesystem::last_write_time(
      path, c::file_clock::from_sys(c::sys_time<c::nanoseconds>(c::seconds(seconds)) + c::nanoseconds(nanos)));
}

// Overwrites bytes of the file in place, its size kept.
void Overwrite(const std::string& path, int64_t offset, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, static_cast<long>(offset), SEEK_SET);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A file changed in place while its parts go up, its size kept and its time
// left within the same second (or even restored to the nanosecond): the
// upload must not be completed from parts of two versions, and the rerun
// starts afresh and sends the file as it is now.
TEST_F(UploadTest, AFileChangedInPlaceDuringItsPartsIsNotCompleted) {
  struct Case {
    const char* name;
    int64_t nanosecondsAfter;  // the time the change leaves, in the same second as the first
    const char* why;
  };
  for (const Case& c : {Case{"later in the same second", 700000000, "its size or modification time differs"},
                        Case{"time restored to the nanosecond", 500000000, "its bytes differ from the bytes sent"}}) {
    SCOPED_TRACE(c.name);
    settings->threads = 1;
    service = std::make_shared<MemoryService>();
    const std::string path = MakeFile(k32MiB);
    SetMtime(path, kMtime, 500000000);
    const auto set = std::filesystem::last_write_time(path).time_since_epoch();
    if (c.nanosecondsAfter != 500000000 && set % std::chrono::seconds(1) == decltype(set)::zero()) {
      // MinGW's library sets whole seconds only: there a later time within
      // the same second cannot be made, and only the restored time is tried.
      continue;
    }
    std::atomic<bool> changed{false};
    service->fault = [&](const Call& call) {
      if (call.op == "UploadPart" && call.part == 5 && !changed.exchange(true)) {
        Overwrite(path, 10, "changed in place");  // the first part, sent already
        SetMtime(path, kMtime, c.nanosecondsAfter);
      }
      return Fault{};
    };
    const std::string why = std::string("(") + c.why + ")";
    EXPECT_EQ(Upload(path).text(), "the file " + path + " changed during its upload to mox:/b/big.bin " + why +
                                       "; upload it again");
    EXPECT_TRUE(service->Calls("Complete").empty());
    EXPECT_FALSE(service->Data("b", "big.bin"));
    EXPECT_FALSE(Exists(Record(path))) << "the rerun starts afresh";

    service->fault = nullptr;
    service->ClearCalls();
    ASSERT_FALSE(Upload(path));
    EXPECT_EQ(PartsSent().size(), 32u);
    EXPECT_TRUE(service->Holds("b", "big.bin", ReadFile(path)));
  }
}

// A file changed in place between two runs, its size and time as the caller
// saw them kept, so the second run takes up the record: the parts the first
// run sent must still be the file's bytes, as their ETags (their MD5s) tell,
// before the upload is completed from them.
TEST_F(UploadTest, PartsAnEarlierRunSentMustStillBeTheFilesBytes) {
  settings->threads = 1;
  const std::string path = MakeFile(k32MiB);
  service->fault = [](const Call& call) {
    Fault f;
    if (call.op == "UploadPart" && call.part == 7) f.error = Error::Service("InternalError", "no", "rid", 500);
    return f;
  };
  ASSERT_EQ(Upload(path).code(), "InternalError");
  ASSERT_EQ(ReadRecord(Record(path)).CompltePartList.size(), 6u);
  Overwrite(path, MiB + 10, "changed in place");  // in the second part

  service->fault = nullptr;
  service->ClearCalls();
  EXPECT_EQ(Upload(path).text(), "the file " + path +
                                     " changed during its upload to mox:/b/big.bin (its bytes differ from what an "
                                     "earlier run sent as part number 2); upload it again");
  EXPECT_TRUE(service->Calls("Complete").empty());
  EXPECT_FALSE(service->Data("b", "big.bin"));

  service->ClearCalls();
  ASSERT_FALSE(Upload(path));
  EXPECT_EQ(PartsSent().size(), 32u);
  EXPECT_TRUE(service->Holds("b", "big.bin", ReadFile(path)));
}

// Found after the completion, the object not holding the bytes sent is told
// apart from the file changing: here another writer replaced the object.
TEST_F(UploadTest, AnObjectReplacedByAnotherWriterIsNotBlamedOnTheFile) {
  const std::string path = MakeFile(k32MiB);
  service->fault = [&](const Call& call) {
    if (call.op == "GetObjectMeta") service->Put("b", "big.bin", "someone else's");
    return Fault{};
  };
  const std::string err = Upload(path).text();
  EXPECT_TRUE(err.starts_with("the object at mox:/b/big.bin is not what was sent from " + path + ": its crc32 is "))
      << err;
}

// Answers cut off after the service did the work, or before: initiate and
// complete are asked again, and a completion whose upload is gone on the
// second attempt counts as done when the object holds the bytes sent.
TEST_F(UploadTest, CutAnswersToInitiateAndCompleteAreAskedAgain) {
  struct Case {
    const char* name;
    const char* op;
    bool doneBeforeTheCut;
    size_t calls;
  };
  for (const Case& c : {Case{"initiate done, answer cut", "InitiateMultipartUpload", true, 2},
                        Case{"initiate not reached", "InitiateMultipartUpload", false, 2},
                        Case{"complete done, answer cut", "Complete", true, 2},
                        Case{"complete not reached", "Complete", false, 2}}) {
    SCOPED_TRACE(c.name);
    service = std::make_shared<MemoryService>();
    const std::string path = MakeFile(k32MiB);
    std::atomic<int> seen{0};
    service->fault = [&](const Call& call) {
      Fault f;
      if (call.op == c.op && seen++ == 0) {
        if (c.doneBeforeTheCut) {
          f.cutAnswer = true;
        } else {
          f.error = CutAnswer();
        }
      }
      return f;
    };
    ASSERT_FALSE(Upload(path));
    EXPECT_EQ(service->Calls(c.op).size(), c.calls);
    EXPECT_TRUE(service->Holds("b", "big.bin", ReadFile(path)));
    EXPECT_TRUE(RecordFiles().empty());
  }
}

// A run that ended without learning whether its completion went through
// keeps its record; the next run finds the upload gone and the object holding
// the file's bytes, and sends nothing again.
TEST_F(UploadTest, ACompletionWhoseAnswerWasLostIsNotRedoneByTheNextRun) {
  const std::string path = MakeFile(k32MiB);
  service->fault = [](const Call& call) {
    Fault f;
    if (call.op == "Complete") f.cutAnswer = true;
    if (call.op == "GetObjectMeta") f.error = CutAnswer();
    return f;
  };
  EXPECT_EQ(Upload(path).code(), "NoSuchUpload");
  ASSERT_TRUE(Exists(Record(path)));

  service->fault = nullptr;
  service->ClearCalls();
  ASSERT_FALSE(Upload(path));
  EXPECT_TRUE(PartsSent().empty());
  EXPECT_TRUE(service->Calls("InitiateMultipartUpload").empty());
  EXPECT_TRUE(service->Holds("b", "big.bin", ReadFile(path)));
  EXPECT_TRUE(RecordFiles().empty());
}

// A completion asked again that finds its upload gone while the object does
// not hold the bytes sent is still the service's NoSuchUpload.
TEST_F(UploadTest, AGoneUploadWithAnotherObjectIsNotTakenForDone) {
  const std::string path = MakeFile(k32MiB);
  std::atomic<int> seen{0};
  service->fault = [&](const Call& call) {
    Fault f;
    if (call.op == "Complete" && seen++ == 0) f.cutAnswer = true;
    if (call.op == "Complete" && seen.load() == 2) service->Put("b", "big.bin", "someone else's");
    return f;
  };
  EXPECT_EQ(Upload(path).code(), "NoSuchUpload");
}

TEST_F(UploadTest, APartAnsweredBadDigestIsSentAgain) {
  const std::string path = MakeFile(k32MiB);
  std::atomic<int> seen{0};
  service->fault = [&](const Call& call) {
    Fault f;
    if (call.op == "UploadPart" && call.part == 3 && seen++ == 0) {
      f.error = Error::Service("BadDigest", "The Content-Md5 you specified did not match what we received", "rid", 400);
    }
    return f;
  };
  ASSERT_FALSE(Upload(path));
  EXPECT_EQ(seen.load(), 2);
  EXPECT_TRUE(service->Holds("b", "big.bin", ReadFile(path)));
}

class WholeFileUploadTest : public UploadTest {
 protected:
  std::string MakeSmall(uint64_t seed) {
    const std::string path = dir.Sub("small.bin");
    WriteFile(path, Pattern(100000, seed));
    SetMtime(path, kMtime, 500000000);
    return path;
  }
  Error Send(const std::string& path) {
    return handler.Upload({service, path, "b", "small.bin", "", {100000, kMtime, now.load()}, false});
  }
};

// A file changed while its one request goes up is sent again with its
// current bytes, whether its time shows the change or not.
TEST_F(WholeFileUploadTest, AFileChangedDuringItsRequestIsSentAgain) {
  struct Case {
    const char* name;
    int changes;     // the first this many PUTs see the file change
    bool sameStamp;  // the change keeps size and time to the nanosecond
  };
  for (const Case& c : {Case{"changed once", 1, false}, Case{"changed in place, same stamp", 1, true},
                        Case{"changed twice", 2, false}}) {
    SCOPED_TRACE(c.name);
    service = std::make_shared<MemoryService>();
    const std::string path = MakeSmall(1);
    int puts = 0;
    service->fault = [&](const Call& call) {
      Fault f;
      if (call.op == "PutObjectFromFile" && ++puts <= c.changes) {
        f.after = [&, seed = puts] {
          WriteFile(path, Pattern(100000, 10 + static_cast<uint64_t>(seed)));
          SetMtime(path, kMtime, c.sameStamp ? 500000000 : 600000000 + seed);
        };
      }
      return f;
    };
    ASSERT_FALSE(Send(path));
    EXPECT_EQ(service->Calls("PutObjectFromFile").size(), static_cast<size_t>(c.changes + 1));
    EXPECT_TRUE(service->Holds("b", "small.bin", ReadFile(path)));
  }
}

// A file that changes during every attempt: the run fails, and an object
// holding one of its earlier versions is removed when a later run comparing
// times would take it for current, so that run sends the file again. An
// object the file is newer than, or one another writer put, stays.
TEST_F(WholeFileUploadTest, AFileThatKeepsChangingLeavesNothingALaterRunWouldTrust) {
  constexpr int64_t kObjectDate = MemoryService::kLastModified;
  struct Case {
    const char* name;
    int64_t fileDate;  // what each change leaves as the file's time
    bool otherWriter;  // someone else replaces the object after each PUT
    bool removed;
  };
  for (const Case& c : {Case{"file dated before the object", kObjectDate - 100, false, true},
                        Case{"file dated the object's second", kObjectDate, false, true},
                        Case{"file dated after the object", kObjectDate + 100, false, false},
                        Case{"another writer's object", kObjectDate - 100, true, false}}) {
    SCOPED_TRACE(c.name);
    service = std::make_shared<MemoryService>();
    const std::string path = MakeSmall(1);
    int puts = 0;
    service->fault = [&](const Call& call) {
      Fault f;
      if (call.op == "PutObjectFromFile") {
        f.after = [&, seed = ++puts] {
          WriteFile(path, Pattern(100000, 10 + static_cast<uint64_t>(seed)));
          SetMtime(path, c.fileDate, 0);
          if (c.otherWriter) service->Put("b", "small.bin", "someone else's");
        };
      }
      return f;
    };
    const std::string err = Send(path).text();
    const std::string changed = "the file " + path +
                                " changed during its upload to mox:/b/small.bin (it changed in each of 3 attempts); "
                                "upload it again";
    EXPECT_EQ(service->Calls("PutObjectFromFile").size(), 3u);
    if (c.removed) {
      EXPECT_EQ(err, changed +
                         "\nthe object at mox:/b/small.bin held an earlier version of the file; it was removed, so the "
                         "next run sends the file again");
      EXPECT_FALSE(service->Data("b", "small.bin"));
    } else {
      EXPECT_EQ(err, changed);
      EXPECT_TRUE(service->Data("b", "small.bin"));
    }
    if (c.otherWriter) {
      EXPECT_TRUE(service->Holds("b", "small.bin", "someone else's"));
    }
  }
}

}  // namespace
}  // namespace rz::transfer::test
