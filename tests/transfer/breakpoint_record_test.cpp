// The breakpoint record: part layout, finished parts, its file (format,
// permission, atomic replacement), the rules that decide whether a record
// resumes, and its clean-up paths.
#include "transfer/breakpoint_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "transfer/record_fixture.h"
#include "util/finisher.h"

namespace rz::transfer::test {
namespace {

// One row of the layout table: the part size asked for, the source size, and the part size and
// part count the record must settle on.
struct LayoutCase {
  const char* name;
  int64_t requested;
  int64_t size;
  int64_t partSize;
  int64_t partsNum;
};

class PartLayout : public RecordTest, public ::testing::WithParamInterface<LayoutCase> {};

// When the requested size would need more than 10000 parts, the part size grows in whole multiples
// of the request. For 200 GiB, 10 MiB parts give 20480 and 20 MiB still give 10240. At 30 MiB,
// 214748364800 / 31457280 = 6826.7, so 6827 parts. An empty source keeps the requested size with
// zero parts.
TEST_P(PartLayout, AtMostTenThousandParts) {
  const auto& c = GetParam();
  Transfer t;
  t.size = c.size;
  // Starting with restart set means no earlier record can impose its own layout.
  auto record = Init(t, true, c.requested);
  EXPECT_EQ(record->partSize(), c.partSize);
  EXPECT_EQ(record->partsNum(), c.partsNum);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PartLayout,
    ::testing::Values(LayoutCase{"TenThousandPartsExactly", 10 * MiB, 104857600000, 10 * MiB, 10000},
                      LayoutCase{"OneByteMoreDoublesThePart", 10 * MiB, 104857600001, 20 * MiB, 5001},
                      LayoutCase{"TwoHundredGiB", 10 * MiB, 214748364800, 30 * MiB, 6827},
                      LayoutCase{"Empty", 10 * MiB, 0, 10 * MiB, 0},
                      LayoutCase{"OneByte", 10 * MiB, 1, 10 * MiB, 1},
                      LayoutCase{"OnePartExactly", 10 * MiB, 10 * MiB, 10 * MiB, 1},
                      LayoutCase{"OnePartAndAByte", 10 * MiB, 10 * MiB + 1, 10 * MiB, 2},
                      LayoutCase{"CopyOfHundredMiBAndAByte", 50 * MiB, 104857601, 50 * MiB, 3},
                      LayoutCase{"CopyAtItsLimit", 50 * MiB, 524288000000, 50 * MiB, 10000},
                      LayoutCase{"CopyPastItsLimit", 50 * MiB, 524288000001, 100 * MiB, 5001}),
    [](const auto& info) { return std::string(info.param.name); });

// One rejected call to finishPart with the exact error text; the range [1, 3] in the text comes
// from the three parts of the default transfer.
struct FinishErrorCase {
  const char* name;
  int64_t part;
  std::string etag;
  std::string message;
};

class FinishPartErrors : public RecordTest, public ::testing::WithParamInterface<FinishErrorCase> {};

TEST_P(FinishPartErrors, RejectAndChangeNothing) {
  const auto& c = GetParam();
  auto record = Init(Transfer{});  // 3 parts
  record->setUploadId("u");
  EXPECT_EQ(record->finishPart(c.part, c.etag).text(), c.message);
  EXPECT_EQ(record->GetFinshPartNum(), 0);
  EXPECT_FALSE(record->partIsFinish(c.part));
  // With nothing finished, Flush succeeds but writes no file at all.
  EXPECT_FALSE(record->Flush());
  EXPECT_TRUE(RecordFiles().empty()) << "nothing to write";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FinishPartErrors,
    ::testing::Values(FinishErrorCase{"PartZero", 0, "e", "part number 0 is invalid! part number not in [1, 3]"},
                      FinishErrorCase{"PastTheLast", 4, "e", "part number 4 is invalid! part number not in [1, 3]"},
                      FinishErrorCase{"Negative", -1, "e", "part number -1 is invalid! part number not in [1, 3]"},
                      FinishErrorCase{"EmptyEtag", 2, "", "the etag of part 2 is empty"}),
    [](const auto& info) { return std::string(info.param.name); });

// A repeated part replaces its ETag instead of adding a second entry, both in memory and in the
// written list.
TEST_F(RecordTest, FinishingAPartTwiceCountsItOnceAndKeepsTheLastEtag) {
  auto record = Init(Transfer{});
  record->setUploadId("u");
  ASSERT_FALSE(record->finishPart(2, "old"));
  ASSERT_FALSE(record->finishPart(2, "new"));
  EXPECT_EQ(record->GetFinshPartNum(), 1);
  EXPECT_EQ(record->partIsFinish(2), (CompletePartInfo{2, "new"}));
  ASSERT_FALSE(record->Flush());
  EXPECT_EQ(ReadRecord(PathOf(Transfer{})).CompltePartList, (std::vector<CompletePartInfo>{{2, "new"}}));
}

TEST_F(RecordTest, AnEmptyPartListIsAnEmptyArray) {
  auto record = Init(Transfer{});
  // The aggregate's fields follow the written key order: md5, uploadId, size, modify time, parts
  // count, part size, part list, record time, then the source ETag. Left empty here, the source
  // ETag adds no key.
  ASSERT_FALSE(record->flush(BreakPointRecord{"m", "u", 1, 2, 3, 4, {}, 5, ""}));
  EXPECT_EQ(ReadFile(PathOf(Transfer{})),
            R"({"md5":"m","uploadId":"u","fileSize":1,"fileModifyTime":2,"partsNum":3,"partSize":4,)"
            R"("completePartList":[],"recordTime":5})");
}

// A copy's record names the source version its parts come from: one more key
// at the end, written only when set (so other records read as before), kept
// by a resumed record and dropped by a fresh start; records without it load.
TEST_F(RecordTest, TheSourceVersionIsAnExtraKeyKeptOnResume) {
  Transfer t;
  auto record = Init(t);
  record->setUploadId("upload-1");
  record->setSourceETag("v1");
  ASSERT_FALSE(record->finishPart(1, "e1"));
  ASSERT_FALSE(record->Flush());
  EXPECT_TRUE(ReadFile(PathOf(t)).ends_with(R"(}],"recordTime":1700000000,"sourceETag":"v1"})")) << ReadFile(PathOf(t));
  // Each record is dropped before the next Init, since only one live record of a transfer is
  // allowed at a time.
  record.reset();
  record = Init(t);
  EXPECT_FALSE(record->needRestart());
  EXPECT_EQ(record->sourceETag(), "v1");
  record.reset();
  // A restart drops the stored source version.
  EXPECT_EQ(Init(t, true)->sourceETag(), "");

  // Written rewrites the record without a source version, and loading that file still resumes,
  // with an empty one.
  Written(t).reset();
  EXPECT_EQ(ReadFile(PathOf(t)).find("sourceETag"), std::string::npos);
  record = Init(t);
  EXPECT_FALSE(record->needRestart());
  EXPECT_EQ(record->sourceETag(), "");
}

// A resume takes the upload ID, layout and finished parts from the file. Written left parts 1 and
// 3 done, so part 2 is still open.
TEST_F(RecordTest, AValidRecordResumesWithItsPartsAndUploadId) {
  Transfer t;
  Written(t);
  auto again = Init(t, false, 5 * MiB);  // another part size now: the record keeps its own
  EXPECT_FALSE(again->needRestart());
  EXPECT_EQ(again->uploadId(), "upload-1");
  EXPECT_EQ(again->partSize(), 10 * MiB);
  EXPECT_EQ(again->partsNum(), 3);
  EXPECT_EQ(again->GetFinshPartNum(), 2);
  EXPECT_EQ(again->partIsFinish(1), (CompletePartInfo{1, "e1"}));
  EXPECT_FALSE(again->partIsFinish(2));
  EXPECT_EQ(again->partIsFinish(3), (CompletePartInfo{3, "e3"}));
}

TEST_F(RecordTest, ResumedRecordWithoutNewPartsIsNotRewritten) {
  Transfer t;
  Written(t);
  auto again = Init(t);
  // Overwriting the file with a marker shows that Flush, with no part finished since the load,
  // leaves the file untouched.
  WriteFile(PathOf(t), "marker");
  EXPECT_FALSE(again->Flush());
  EXPECT_EQ(ReadFile(PathOf(t)), "marker");
}

// The fake clock does not move between the first write and Exit, so a write skipped for an
// unchanged time stamp would lose part 2.
TEST_F(RecordTest, APartFinishedInTheSecondOfTheLastWriteIsStillWritten) {
  Transfer t;
  auto record = Init(t);
  record->setUploadId("u");
  ASSERT_FALSE(record->finishPart(1, "e1"));
  ASSERT_FALSE(record->Flush());
  ASSERT_FALSE(record->finishPart(2, "e2"));  // the clock has not moved
  ASSERT_FALSE(record->Exit());
  EXPECT_EQ(ReadRecord(PathOf(t)).CompltePartList.size(), 2u);
}

// Each case changes the source, the settings or the fake clock after a record was written at the
// current time, and says whether the next Init resumes.
struct ValidityCase {
  const char* name;
  std::function<void(Transfer&, FakeSettings&, std::atomic<int64_t>& now)> change;
  bool resumes;
};

class Validity : public RecordTest, public ::testing::WithParamInterface<ValidityCase> {};

TEST_P(Validity, DecidesResumeOrRestart) {
  const auto& c = GetParam();
  Transfer t;
  Written(t);
  c.change(t, *settings, now);
  auto again = Init(t);
  // A resume keeps the two parts Written finished, and the file; a restart starts empty and
  // removes the file.
  if (c.resumes) {
    EXPECT_FALSE(again->needRestart());
    EXPECT_EQ(again->GetFinshPartNum(), 2);
    // The path is taken from a fresh Transfer so that a case's changes to t cannot move it.
    EXPECT_TRUE(Exists(PathOf(Transfer{})));
  } else {
    EXPECT_TRUE(again->needRestart());
    EXPECT_EQ(again->GetFinshPartNum(), 0);
    EXPECT_EQ(again->uploadId(), "");
    EXPECT_FALSE(Exists(PathOf(Transfer{}))) << "an invalid record is removed";
  }
}

// Seconds in a day; the expiry cases count from the record time Written stored.
constexpr int64_t kDay = 86400;

// With the fixture's settings a record aged exactly 7 days resumes and one second more restarts,
// so the limit is inclusive. An expiry of -1 never resumes, and 0 resumes only within the same
// second. With 30 days, a record exactly 30 days old resumes.
INSTANTIATE_TEST_SUITE_P(
    Table, Validity,
    ::testing::Values(
        ValidityCase{"Unchanged", [](Transfer&, FakeSettings&, std::atomic<int64_t>&) {}, true},
        ValidityCase{"SizeChanged", [](Transfer& t, FakeSettings&, std::atomic<int64_t>&) { t.size += 1; }, false},
        ValidityCase{"MtimeChanged", [](Transfer& t, FakeSettings&, std::atomic<int64_t>&) { t.mtime += 1; }, false},
        ValidityCase{"FingerprintChanged", [](Transfer& t, FakeSettings&, std::atomic<int64_t>&) { t.md5[0] = 'f'; },
                     false},
        ValidityCase{"ExactlyTheExpiry", [](Transfer&, FakeSettings&, std::atomic<int64_t>& now) { now += 7 * kDay; },
                     true},
        ValidityCase{"OneSecondPastTheExpiry",
                     [](Transfer&, FakeSettings&, std::atomic<int64_t>& now) { now += 7 * kDay + 1; }, false},
        ValidityCase{"ExpiryMinusOneNeverResumes",
                     [](Transfer&, FakeSettings& s, std::atomic<int64_t>&) { s.expirationDays = -1; }, false},
        ValidityCase{"ExpiryZeroInTheSameSecond",
                     [](Transfer&, FakeSettings& s, std::atomic<int64_t>&) { s.expirationDays = 0; }, true},
        ValidityCase{"ExpiryZeroOneSecondLater",
                     [](Transfer&, FakeSettings& s, std::atomic<int64_t>& now) {
                       s.expirationDays = 0;
                       now += 1;
                     },
                     false},
        ValidityCase{"LongerExpiry",
                     [](Transfer&, FakeSettings& s, std::atomic<int64_t>& now) {
                       s.expirationDays = 30;
                       now += 30 * kDay;
                     },
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each record starts its flush task in init and stops it when it goes, most
// often before the task has waited once. A stop that is missed would leave the
// program waiting for ever: after a minute the test ends it, failed.
TEST_F(RecordTest, ARecordDroppedRightAfterInitStopsItsFlushTask) {
  const Transfer t;
  // The 400 init-and-destroy cycles run off the main thread so that a destructor stuck waiting on
  // its flush task can be timed out.
  auto made = std::async(std::launch::async, [&] {
    int failures = 0;
    for (int i = 0; i < 400; ++i) {
      MultiTaskContent record(env);
      // init returns an error when it fails; each one is counted, and every run must succeed.
      if (record.init(t.srcBucket, t.srcKey, t.dstBucket, t.dstKey, t.srcType, t.dstType, t.md5, t.size, t.mtime,
                      false, 10 * MiB)) {
        ++failures;
      }
    }
    return failures;
  });
  if (made.wait_for(std::chrono::minutes(1)) == std::future_status::timeout) {
    std::fprintf(stderr, "a record's flush task did not stop\n");
    // _Exit ends the process without unwinding, because the future's destructor would otherwise
    // wait for ever on the stuck thread.
    std::_Exit(1);
  }
  EXPECT_EQ(made.get(), 0);
}

TEST_F(RecordTest, ARecordWithoutUploadIdIsInvalid) {
  Transfer t;
  Written(t, "");
  EXPECT_TRUE(Init(t)->needRestart());
}

TEST_F(RecordTest, ALayoutThatDoesNotCoverTheSourceIsInvalid) {
  Transfer t;
  Init(t);  // makes the folder
  // The default source is 26214400 bytes (25 MiB), as the POSIX test's expected text shows. Two 10
  // MiB parts cover only 20 MiB, one part of 25 MiB - 1 falls a byte short, and a part size of 0
  // covers nothing, so each layout forces a restart.
  for (auto [partsNum, partSize] : {std::pair<int64_t, int64_t>{2, 10 * MiB}, {3, 0}, {0, 0}, {1, 25 * MiB - 1}}) {
    BreakPointRecord r{t.md5, "u", t.size, t.mtime, partsNum, partSize, {{1, "e1"}}, now.load(), ""};
    WriteFile(PathOf(t), EncodeBreakPointRecord(r));
    EXPECT_TRUE(Init(t)->needRestart()) << partsNum << " parts of " << partSize;
  }
}

TEST_F(RecordTest, PartsOutsideTheLayoutOrWithoutEtagAreNotTaken) {
  Transfer t;
  Init(t);
  // Of the four parts only part 2 is taken: 0 and 4 lie outside [1, 3], and part 1 has no ETag.
  // Dropping them still leaves the record valid.
  BreakPointRecord r{t.md5, "u", t.size, t.mtime, 3, 10 * MiB, {{0, "e0"}, {1, ""}, {2, "e2"}, {4, "e4"}}, now.load(), ""};
  WriteFile(PathOf(t), EncodeBreakPointRecord(r));
  auto again = Init(t);
  ASSERT_FALSE(again->needRestart());
  EXPECT_EQ(again->GetFinshPartNum(), 1);
  EXPECT_TRUE(again->partIsFinish(2));
}

class DownloadRecord : public RecordTest {
 protected:
  // A download from the object store to a local file in the test folder.
  Transfer Download() {
    Transfer t;
    t.srcType = kTypeMox;
    t.srcBucket = "b";
    t.srcKey = "big.iso";
    t.dstType = kTypeLocal;
    t.dstBucket = "";
    t.dstKey = dir.Sub("big.iso");
    return t;
  }
  std::string PathOfDownload(const Transfer& t) { return RecordPath("mox:/b/big.iso", t.dstKey); }
  std::string TempOf(const Transfer& t) {
    // The temporary file is named from the MD5 of the source URL joined with "_" to the local
    // path.
    return dir.Sub(TempFileName(util::StringMd5("mox:/b/big.iso_" + t.dstKey)));
  }
};

TEST_F(DownloadRecord, ResumesOnlyWhileItsTemporaryFileExists) {
  Transfer t = Download();
  WriteFile(TempOf(t), "partial");
  // The record names the temporary file; it resumes only while that file exists, and once
  // restarted its record file is gone.
  Written(t, TempOf(t));
  EXPECT_FALSE(Init(t)->needRestart());
  std::filesystem::remove(TempOf(t));
  EXPECT_TRUE(Init(t)->needRestart());
  EXPECT_FALSE(Exists(PathOfDownload(t)));
}

// A record naming any file other than the expected temporary one is invalid. Neither init nor
// Remove may delete that file, which could be unrelated data.
TEST_F(DownloadRecord, ATemporaryPathOfAnotherNameIsNeitherUsedNorDeleted) {
  Transfer t = Download();
  const std::string victim = dir.Sub("precious.txt");
  WriteFile(victim, "keep me");
  Written(t, victim);
  auto again = Init(t);
  EXPECT_TRUE(again->needRestart());
  EXPECT_EQ(again->uploadId(), "");
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_FALSE(again->Remove());
  EXPECT_EQ(ReadFile(victim), "keep me");
}

TEST_F(DownloadRecord, RemoveDeletesTheRecordElseTheTemporaryFile) {
  Transfer t = Download();
  WriteFile(TempOf(t), "partial");
  auto record = Written(t, TempOf(t));
  // Each Remove takes one step: the first deletes the record file, the next the temporary file,
  // and later calls find nothing yet still succeed.
  EXPECT_FALSE(record->Remove());
  EXPECT_FALSE(Exists(PathOfDownload(t)));
  EXPECT_TRUE(Exists(TempOf(t))) << "with a record file only that goes";
  EXPECT_FALSE(record->Remove());
  EXPECT_FALSE(Exists(TempOf(t)));
  EXPECT_FALSE(record->Remove()) << "nothing left is no error";
}

// Text placed at the record's path that must not load: not JSON, empty, cut off, not an object, a
// string for a number, or a fraction where a count is due.
struct UnreadableCase {
  const char* name;
  std::string content;
};

class UnreadableRecord : public RecordTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableRecord, FailsTheTransferUntilRestart) {
  Transfer t;
  Init(t);
  WriteFile(PathOf(t), GetParam().content);
  Error err;
  Init(t, false, 10 * MiB, &err);
  // A plain resume fails with this message and leaves the file as it was; only a restart deletes
  // it.
  EXPECT_EQ(err.text(), "can not get breakPointRecord from path " + PathOf(t));
  EXPECT_EQ(ReadFile(PathOf(t)), GetParam().content) << "the unreadable record stays";

  auto restarted = Init(t, true);
  EXPECT_TRUE(restarted->needRestart());
  EXPECT_FALSE(Exists(PathOf(t))) << "restart removes it";
}

INSTANTIATE_TEST_SUITE_P(Table, UnreadableRecord,
                         ::testing::Values(UnreadableCase{"NotJson", "this is not json"},
                                           UnreadableCase{"Empty", ""},
                                           UnreadableCase{"CutShort", R"({"md5":"0123)"},
                                           UnreadableCase{"AList", "[1,2]"},
                                           UnreadableCase{"WrongType", R"({"fileSize":"big"})"},
                                           UnreadableCase{"FractionalNumber", R"({"partsNum":1.5})"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordTest, LeftoverTextAfterTheRecordIsIgnored) {
  Transfer t;
  Written(t);
  // What a shorter record written over a longer one in place would leave.
  WriteFile(PathOf(t), ReadFile(PathOf(t)) + "\"eTag\":\"e9\"}],\"recordTime\":1}");
  auto again = Init(t);
  // The appended fragment follows a complete object, so loading reads that object and the trailing
  // text does not make the record invalid.
  EXPECT_FALSE(again->needRestart());
  EXPECT_EQ(again->GetFinshPartNum(), 2);
}

TEST(RecordCodec, RoundTripsAndMatchesKeysWithoutCase) {
  BreakPointRecord r{"m", "u", 10, 20, 2, 5, {{2, "b"}, {1, "a"}}, 30, "v"};
  EXPECT_EQ(DecodeBreakPointRecord(EncodeBreakPointRecord(r)), r);
  // Keys match in any letter case, an unknown key such as extra is skipped, and fields that are
  // absent do not fail the decode.
  auto loose = DecodeBreakPointRecord(
      R"({"MD5":"m","UPLOADID":"u","FileSize":10,"completepartlist":[{"PartNumberID":1,"ETAG":"a"}],"extra":1})");
  ASSERT_TRUE(loose.has_value());
  EXPECT_EQ(loose->Md5Val, "m");
  EXPECT_EQ(loose->UploadId, "u");
  EXPECT_EQ(loose->SrcFileSize, 10);
  EXPECT_EQ(loose->CompltePartList, (std::vector<CompletePartInfo>{{1, "a"}}));
  // A null list or null string reads as empty instead of failing.
  auto nulls = DecodeBreakPointRecord(R"({"completePartList":null,"md5":null})");
  ASSERT_TRUE(nulls.has_value());
  EXPECT_TRUE(nulls->CompltePartList.empty());
}

// A download's record keeps the object's ETag under a key of its own, at the
// end; without one the text is as it always was, so older readers, which skip
// keys they do not know, read either.
TEST(RecordCodec, TheObjectETagIsAnExtraKeyOnlyWhenKnown) {
  BreakPointRecord r{"m", "u", 10, 20, 2, 5, {{1, "1"}}, 30, ""};
  const std::string plain = EncodeBreakPointRecord(r);
  EXPECT_EQ(plain.find("sourceETag"), std::string::npos) << plain;
  r.SourceETag = "0123456789abcdef0123456789abcdef";
  const std::string tagged = EncodeBreakPointRecord(r);
  EXPECT_TRUE(tagged.ends_with(R"(,"recordTime":30,"sourceETag":"0123456789abcdef0123456789abcdef"})")) << tagged;
  EXPECT_EQ(DecodeBreakPointRecord(tagged), r);
}

// Something other than a file at the record's path would swallow every write
// of the record unseen: the transfer fails before it starts, restart or not.
TEST_F(RecordTest, ARecordPathThatIsAFolderFailsInit) {
  Transfer t;
  // A folder at the record's path fails init on resume and on restart alike, and is left in place;
  // the message names both ends of the transfer.
  std::filesystem::create_directories(PathOf(t));
  for (bool restart : {false, true}) {
    Error err;
    Init(t, restart, 10 * MiB, &err);
    EXPECT_EQ(err.text(), PathOf(t) + " is not a file: the breakpoint record of /data/big.iso => mox:/b/dir/big.iso "
                                      "cannot be kept there")
        << restart;
  }
  EXPECT_TRUE(std::filesystem::is_directory(PathOf(t)));
}

// What runs before each write decides whether the write happens: a record
// must not claim data that did not reach the disk.
TEST_F(RecordTest, TheStepBeforeEachWriteMayStopIt) {
  Transfer t;
  auto record = Init(t);
  record->setUploadId("u");
  int calls = 0;
  bool fail = true;
  // The hook runs before each actual write. It fails the first write, which leaves no file, and
  // lets the second through. It is not called when nothing new needs writing, so calls stays at 2.
  record->setBeforeWrite([&] {
    ++calls;
    return fail ? Error::Message("not on disk") : Error{};
  });
  ASSERT_FALSE(record->finishPart(1, "e1"));
  EXPECT_EQ(record->Flush().text(), "not on disk");
  EXPECT_FALSE(Exists(PathOf(t)));
  fail = false;
  EXPECT_FALSE(record->Flush());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ReadRecord(PathOf(t)).CompltePartList.size(), 1u);
  EXPECT_FALSE(record->Flush()) << "nothing new";
  EXPECT_EQ(calls, 2);
}

TEST_F(RecordTest, CompleteLeavesNoFileEvenForALateFlush) {
  Transfer t;
  auto never = Init(t);
  EXPECT_FALSE(never->complete()) << "a record never written completes too";
  never.reset();  // one record of a transfer at a time

  auto record = Written(t);
  ASSERT_TRUE(Exists(PathOf(t)));
  // The snapshot is taken before complete. Flushing it afterwards, or flushing a part finished
  // later, must not bring the file back.
  const BreakPointRecord late = record->snapshot();
  EXPECT_FALSE(record->complete());
  EXPECT_FALSE(Exists(PathOf(t)));
  EXPECT_FALSE(record->flush(late));
  ASSERT_FALSE(record->finishPart(2, "e2"));
  EXPECT_FALSE(record->Flush());
  EXPECT_FALSE(Exists(PathOf(t)));
}

TEST_F(RecordTest, TheFinisherWritesTheRecordOnInterrupt) {
  Transfer t;
  auto record = Init(t);
  record->setUploadId("u");
  util::Finisher registry;
  // Insert registers the record; Execute writes it as on an interrupt, and Remove unregisters it.
  ASSERT_FALSE(registry.Insert(record));
  ASSERT_FALSE(record->finishPart(2, "e2"));
  EXPECT_FALSE(registry.Execute());
  EXPECT_EQ(ReadRecord(PathOf(t)).CompltePartList, (std::vector<CompletePartInfo>{{2, "e2"}}));
  EXPECT_FALSE(registry.Remove(*record));

  MultiTaskContent blank(env);
  // A record that was never initialised has no content ID, so GetId fails and the registry refuses
  // to take it.
  EXPECT_EQ(blank.GetId().error().text(), "content ID is empty!");
  EXPECT_EQ(registry.Insert(std::make_shared<MultiTaskContent>(env)).text(), "content ID is empty!");
}

TEST_F(RecordTest, TheFlushTaskWritesProgressInTheBackground) {
  // A 10 ms flush period lets the background task write within the test's wait of at most 500 × 10
  // ms = 5 s.
  env.flushPeriod = std::chrono::milliseconds(10);
  Transfer t;
  auto record = Init(t);
  record->setUploadId("u");
  ASSERT_FALSE(record->finishPart(1, "e1"));
  for (int i = 0; i < 500 && !Exists(PathOf(t)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(Exists(PathOf(t)));
  EXPECT_EQ(ReadRecord(PathOf(t)).CompltePartList.size(), 1u);
}

TEST_F(RecordTest, TheFolderIsMadeWhenMissing) {
  // The folder is removed before init, so Written only succeeds if init makes it again.
  std::filesystem::remove_all(recordFolder());
  Transfer t;
  Written(t);
  EXPECT_TRUE(Exists(PathOf(t)));
}

TEST_F(RecordTest, AFolderThatCannotBeMadeFailsInit) {
  std::filesystem::remove_all(dir.Sub("multiupload_infos"));
  // A plain file where the folder multiupload_infos should be keeps init from making the record
  // folder.
  WriteFile(dir.Sub("multiupload_infos"), "a file where the folder should be");
  Error err;
  Init(Transfer{}, false, 10 * MiB, &err);
  EXPECT_TRUE(err);
}

TEST_F(RecordTest, AWriteThatFailsIsReported) {
  Transfer t;
  auto record = Init(t);
  record->setUploadId("u");
  // The folder vanishes after init, so the later write has nowhere to go and Flush must return an
  // error.
  std::filesystem::remove_all(recordFolder());
  ASSERT_FALSE(record->finishPart(1, "e1"));
  EXPECT_TRUE(record->Flush());
}

TEST_F(RecordTest, ConcurrentPartsAndWritesEndWithEveryPart) {
  Transfer t;
  t.size = 64 * MiB;
  // 64 MiB in 1 MiB parts gives 64 parts. Worker w finishes parts w+1, w+5, … so the four workers
  // cover 1 to 64 once each while another thread keeps flushing and taking snapshots.
  auto record = Init(t, false, MiB);
  record->setUploadId("u");
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done) {
      (void)record->Flush();
      (void)record->snapshot();
    }
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int64_t n = 1 + w; n <= 64; n += 4) {
        EXPECT_FALSE(record->finishPart(n, "e" + std::to_string(n)));
        (void)record->partIsFinish(n);
      }
    });
  }
  for (auto& w : workers) w.join();
  done = true;
  writer.join();
  // A last flush after every worker has finished must put all 64 parts on disk.
  ASSERT_FALSE(record->Flush());
  EXPECT_EQ(record->GetFinshPartNum(), 64);
  EXPECT_EQ(ReadRecord(PathOf(t)).CompltePartList.size(), 64u);
}

// One transfer at a time: a second record of the same transfer is refused
// while the first lives, before it reads or changes anything; the lock leaves
// no file behind.
TEST_F(RecordTest, ASecondRecordOfTheSameTransferIsRefusedWhileTheFirstLives) {
  Transfer t;
  auto first = Written(t);
  const std::string before = ReadFile(PathOf(t));
  for (bool restart : {false, true}) {
    Error err;
    auto second = Init(t, restart, 10 * MiB, &err);
    // The refusal comes before any read, so the first record's file stays byte for byte the same
    // on resume and on restart.
    EXPECT_EQ(err.text(), "Another rirazo process is transferring to mox:/b/dir/big.iso; try again when it has finished")
        << restart;
    EXPECT_EQ(ReadFile(PathOf(t)), before) << restart;
  }
  Transfer other = t;
  other.dstKey = "dir/other.iso";
  // A different destination is not blocked by the first record.
  Init(other);  // another transfer is not held up

  first.reset();
  auto again = Init(t);
  EXPECT_FALSE(again->needRestart());
  again.reset();
  // The locks folder beside the record folder must be empty once both records of the transfer are
  // gone.
  const auto locks = std::filesystem::path(recordFolder()).parent_path() / "locks";
  EXPECT_TRUE(std::filesystem::is_empty(locks));
}

}  // namespace
}  // namespace rz::transfer::test
