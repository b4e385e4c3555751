// DownloadObject and the handler's Download against the in-memory service:
// the one-request limit, the ranges, resume into the same temporary file, and
// the checks that keep a wrong file from ever reaching the destination (short
// or long bodies, the file's length, the object's CRC-32).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>

#include "platform/files.h"
#include "transfer/handler.h"
#include "transfer/get_to_file.h"
#include "transfer/memory_service.h"
#include "transfer/routine_support.h"
#include "transfer/transfer_fixture.h"
#include "transfer/transfer_lock.h"
#include "transfer/transfers.h"
#include "util/digest.h"
#include "util/file.h"

namespace rz::transfer::test {
namespace {

// Exactly 100 × 1048576 bytes. An object of this size or more is fetched in ranges; one byte fewer
// goes in a single request, as the first test and the CrcCheck cases show.
constexpr int64_t k100MiB = 104857600;

// One generated source shared by every test; objects are prefixes of it.
const std::string& Source() {
  // The string is built on the first call and never freed, so every test reads the same bytes and
  // the reference stays valid to the end of the process. Objects and expected files are prefixes
  // of it, up to k100MiB + 1 bytes.
  static const std::string* data = new std::string(Pattern(k100MiB + 1));
  return *data;
}

class DownloadTest : public TransferFixture {
 protected:
  // Ten MiB parts with four workers give the ranged path ten parts of 10485760 bytes for a 100 MiB
  // object. Tests that need a fixed order lower the thread count to 1 first.
  void SetUp() override {
    TransferFixture::SetUp();
    settings->partSizeMiB = 10;
    settings->threads = 4;
    // The destination sits alone in out/, so OutFiles can show that no temporary or lock file is
    // left beside it.
    dst = dir.Sub("out/big.iso");
    std::filesystem::create_directories(dir.Sub("out"));
  }
  // withCrc is handed to the service's Put. The tests without a CRC-32 rely on the object's ETag
  // instead.
  void PutObject(int64_t size, bool withCrc = true) { service->Put("b", "big.iso", Source().substr(0, size), withCrc); }
  // The source triple is the size, MemoryService::kLastModified and the current value of now. The
  // look-up test below passes now - 61 instead to stand for metadata read more than a minute ago.
  Error Download(int64_t size, bool restart = false, const std::string& tmpFolder = "") {
    return DownloadObject(env, {service, "b", "big.iso", dst, tmpFolder, {size, MemoryService::kLastModified, now.load()},
                           restart, "Downloading"});
  }
  // The record path is keyed by the source URL and the destination path, so two downloads of the
  // same object to different files keep separate records.
  std::string Record() { return RecordPath("mox:/b/big.iso", dst); }
  // Rebuilds the temporary file's name from the MD5 of "mox:/b/big.iso_" plus the destination, in
  // the destination's folder. Tests use it to damage, resize or inspect the file that
  // DownloadObject writes when no temporary folder is given.
  std::string Temp() { return dir.Sub("out/" + TempFileName(util::StringMd5("mox:/b/big.iso_" + dst))); }
  std::vector<std::string> OutFiles() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Sub("out"))) names.push_back(e.path().filename().string());
    return names;
  }
  // The size is compared first, so a longer file with a matching prefix still fails.
  bool SameAsObject(int64_t size) {
    return std::filesystem::file_size(dst) == static_cast<uintmax_t>(size) &&
           ReadFile(dst) == std::string_view(Source()).substr(0, static_cast<size_t>(size));
  }
  // Turns each ranged request back into a 1-based part number for 10 MiB parts. A range starting
  // at 31457280 gives 31457280 / 10485760 + 1 = 4.
  std::set<int64_t> PartsFetched(int64_t size) {
    std::set<int64_t> parts;
    for (const auto& c : service->PartRanges(size)) parts.insert(c.first / (10 * MiB) + 1);
    return parts;
  }
  // Builds a fault hook that touches only the full 10 MiB GetObject of one part. For part 4 it
  // matches a range starting at 31457280 and 10485760 bytes long. The length test keeps the 1 KiB
  // look at offset 0 (0..1023) from being taken for part 1, and the first test keeps a one-request
  // get (first == -1) out.
  static std::function<Fault(const Call&)> OnPart(int64_t part, std::function<void(Fault&)> change) {
    return [=](const Call& c) {
      Fault f;
      if (c.op == "GetObject" && c.first == (part - 1) * 10 * MiB && c.last - c.first + 1 == 10 * MiB) change(f);
      return f;
    };
  }

  std::shared_ptr<MemoryService> service = std::make_shared<MemoryService>();
  // The handler shares the fixture's env with DownloadObject, so settings changed in a test reach
  // both.
  transfer::cliHandler handler{env};
  std::string dst;
};

TEST_F(DownloadTest, BelowOneHundredMiBIsOneRequest) {
  PutObject(k100MiB - 1);
  // k100MiB - 1 is under the limit, so the object comes in one GetObject without a range. Its
  // temporary file is renamed away and no record is written.
  ASSERT_FALSE(Download(k100MiB - 1));
  ASSERT_EQ(service->Calls("GetObject").size(), 1u);
  EXPECT_EQ(service->Calls("GetObject")[0].first, -1) << "no range";
  EXPECT_TRUE(SameAsObject(k100MiB - 1));
  EXPECT_EQ(OutFiles(), std::vector<std::string>{"big.iso"}) << "no temporary file is left";
  EXPECT_TRUE(RecordFiles().empty());
}

// 104857600 / 10485760 gives exactly ten ranges. The last one ends at byte 104857599, so no empty
// eleventh part is requested.
TEST_F(DownloadTest, OneHundredMiBComesInTenRanges) {
  PutObject(k100MiB);
  ASSERT_FALSE(Download(k100MiB));
  auto ranges = service->PartRanges(k100MiB);
  ASSERT_EQ(ranges.size(), 10u);
  std::set<std::pair<int64_t, int64_t>> got;
  for (const auto& c : ranges) got.insert({c.first, c.last});
  for (int64_t n = 1; n <= 10; ++n) EXPECT_TRUE(got.contains({(n - 1) * 10 * MiB, n * 10 * MiB - 1})) << n;
  EXPECT_EQ(got.rbegin()->second, 104857599);
  EXPECT_TRUE(SameAsObject(k100MiB));
  EXPECT_EQ(OutFiles(), std::vector<std::string>{"big.iso"});
  EXPECT_TRUE(RecordFiles().empty());
  // The peak of concurrent requests must not pass the four configured threads.
  EXPECT_LE(service->PeakInFlight(), 4);
  const std::string full = "\rDownloading |###########| 11/11";
  // The finished bar line is expected twice, followed by one newline, at the end of the console
  // output.
  EXPECT_TRUE(console().ends_with(full + full + "\n")) << console();
}

// A 200-byte file already at the destination must end up replaced whole, not overwritten only in
// its first bytes.
TEST_F(DownloadTest, AnExistingDestinationIsReplaced) {
  PutObject(k100MiB);
  WriteFile(dst, std::string(200, 'o'));
  ASSERT_FALSE(Download(k100MiB));
  EXPECT_TRUE(SameAsObject(k100MiB));
}

TEST_F(DownloadTest, AShortBodyFailsThatPartAndTheNextRunFetchesOnlyWhatIsMissing) {
  // With one worker, parts go in order, so exactly parts 1 to 3 are recorded when part 4 fails.
  settings->threads = 1;  // the first three parts are in before the fourth fails
  PutObject(k100MiB);
  // Part 4's body stops after 3145728 bytes, 3 MiB of the 10485760 expected, on every attempt.
  service->fault = OnPart(4, [](Fault& f) { f.bodyBytes = 3 * MiB; });
  Error err = Download(k100MiB);
  // Tried four times, short every time.
  EXPECT_EQ(err.text(), "part 4 of mox:/b/big.iso is short: got 3145728 bytes instead of 10485760 (after 4 attempts)");
  EXPECT_EQ(service->InFlight(), 0);
  EXPECT_FALSE(Exists(dst));
  ASSERT_TRUE(Exists(Temp()));
  const BreakPointRecord record = ReadRecord(Record());
  // For downloads, the record's UploadId field holds the temporary file's path, and each finished
  // part's ETag is its own number as a string.
  EXPECT_EQ(record.UploadId, Temp());
  std::set<int64_t> done;
  for (const auto& p : record.CompltePartList) {
    done.insert(p.PartNumberId);
    EXPECT_EQ(p.ETag, std::to_string(p.PartNumberId));
  }
  EXPECT_EQ(done, (std::set<int64_t>{1, 2, 3}));

  settings->threads = 4;
  service->fault = nullptr;
  service->ClearCalls();
  ASSERT_FALSE(Download(k100MiB));
  std::set<int64_t> fetched = PartsFetched(k100MiB);
  // The rerun fetches only what the record lacks: the fetched and recorded parts are disjoint and
  // together make all ten.
  EXPECT_EQ(fetched.size() + done.size(), 10u);
  for (int64_t n : fetched) EXPECT_FALSE(done.contains(n)) << n;
  EXPECT_TRUE(SameAsObject(k100MiB));
  EXPECT_EQ(OutFiles(), std::vector<std::string>{"big.iso"});
  EXPECT_TRUE(RecordFiles().empty());
}

TEST_F(DownloadTest, ABodyThatBreaksOffIsAnError) {
  // A body read error on part 2 is retried up to the same four attempts, then reported. The record
  // of part 1 stays for the next run.
  settings->threads = 1;  // the first part is in before the second breaks off
  PutObject(k100MiB);
  service->fault = OnPart(2, [](Fault& f) { f.bodyReadError = true; });
  EXPECT_EQ(Download(k100MiB).text(), "part 2 of mox:/b/big.iso failed after 4 attempts: connection reset by peer");
  EXPECT_TRUE(Exists(Record()));
  EXPECT_FALSE(Exists(dst));
}

TEST_F(DownloadTest, ALongerBodyIsAnErrorNotAnOverwriteOfTheNextPart) {
  PutObject(k100MiB);
  // Ten extra bytes on part 3 would spill into part 4's slot in the temporary file if written. The
  // download must reject the part instead.
  service->fault = OnPart(3, [](Fault& f) { f.extraBytes = 10; });
  EXPECT_EQ(Download(k100MiB).text(), "part 3 of mox:/b/big.iso is longer than its 10485760 bytes (after 4 attempts)");
  EXPECT_FALSE(Exists(dst));
}

// A part cut once is fetched again whole; the transfer goes on.
TEST_F(DownloadTest, APartCutOnceIsFetchedAgain) {
  settings->threads = 1;
  PutObject(k100MiB);
  // The counter is held by shared_ptr so that the copy captured in the hook and the test see the
  // same count. Only the first request for part 2 breaks off, so a count of 2 means one retry that
  // succeeded.
  auto calls = std::make_shared<std::atomic<int>>(0);
  service->fault = OnPart(2, [calls](Fault& f) {
    if (calls->fetch_add(1) == 0) f.bodyReadError = true;
  });
  ASSERT_FALSE(Download(k100MiB));
  EXPECT_EQ(calls->load(), 2);
  EXPECT_TRUE(SameAsObject(k100MiB));
  EXPECT_TRUE(RecordFiles().empty());
}

TEST_F(DownloadTest, TheLastRangeFailingEndsTheRoutine) {
  settings->threads = 1;  // the other parts are in before the last one fails
  PutObject(k100MiB);
  // A 500 on part 10, the last range, must still end the routine with the service's code and keep
  // the record of parts 1 to 9.
  service->fault = OnPart(10, [](Fault& f) { f.error = Error::Service("InternalError", "x", "rid", 500); });
  EXPECT_EQ(Download(k100MiB).code(), "InternalError");
  EXPECT_TRUE(Exists(Record()));
}

TEST_F(DownloadTest, WorkersStopAndAreJoinedAfterTheFirstError) {
  PutObject(k100MiB);
  // Part 1 fails at once while the other parts are held 30 ms each. With four workers, the error
  // must stop new ranges from being handed out before all ten go.
  service->fault = [](const Call& c) {
    Fault f;
    if (c.op != "GetObject" || c.first < 0 || c.last - c.first + 1 != 10 * MiB) return f;
    if (c.first == 0) {
      f.error = Error::Message("first part fails");
    } else {
      f.delay = std::chrono::milliseconds(30);
    }
    return f;
  };
  EXPECT_EQ(Download(k100MiB).text(), "first part fails");
  // No request is still running when Download returns, so the workers were joined before the error
  // came back.
  EXPECT_EQ(service->InFlight(), 0);
  EXPECT_LT(service->PartRanges(k100MiB).size(), 10u) << "dispatching stopped";
}

TEST_F(DownloadTest, AVanishedObjectRemovesRecordAndTemporaryFile) {
  settings->threads = 1;
  PutObject(k100MiB);
  // NoSuchKey mid-download means the object is gone. The record and the temporary file are both
  // removed, leaving out/ empty.
  service->fault = OnPart(6, [](Fault& f) { f.error = NoSuchKey(); });
  Error err = Download(k100MiB);
  EXPECT_EQ(err.code(), "NoSuchKey");
  EXPECT_TRUE(RecordFiles().empty());
  EXPECT_TRUE(OutFiles().empty());
}

struct CrcCase {
  const char* name;
  int64_t size;
};

// Each CrcCheck test runs once per path: k100MiB - 1 bytes in one request and k100MiB bytes in
// ranges.
class CrcCheck : public DownloadTest, public ::testing::WithParamInterface<CrcCase> {};

TEST_P(CrcCheck, AMismatchLeavesNoFileBehind) {
  const int64_t size = GetParam().size;
  PutObject(size);
  // The stored CRC-32 is set to 12345 for the content, so the check must fail. The error must name
  // the object and crc32, and no file or record may remain.
  service->SetCrc("b", "big.iso", 12345);
  Error err = Download(size);
  EXPECT_NE(err.text().find("mox:/b/big.iso"), std::string::npos) << err.text();
  EXPECT_NE(err.text().find("crc32"), std::string::npos) << err.text();
  EXPECT_TRUE(OutFiles().empty());
  EXPECT_TRUE(RecordFiles().empty());
}

TEST_P(CrcCheck, AnObjectWithoutCrcIsAccepted) {
  const int64_t size = GetParam().size;
  // Stored without a CRC-32, the object is still accepted and written.
  PutObject(size, false);
  ASSERT_FALSE(Download(size));
  EXPECT_TRUE(SameAsObject(size));
}

TEST_P(CrcCheck, ACrcFromAFreshLookUpIsUsedAsItIs) {
  const int64_t size = GetParam().size;
  PutObject(size);
  // Read more than a minute ago: the object is looked at once, at the start,
  // by a read of its first KiB.
  ASSERT_FALSE(DownloadObject(env, {service, "b", "big.iso", dst, "", {size, 0, now.load() - 61}, false, "D"}));
  EXPECT_TRUE(service->Calls("GetObjectMeta").empty());
  int looks = 0;
  for (const auto& c : service->Calls("GetObject")) looks += c.first == 0 && c.last == 1023 ? 1 : 0;
  EXPECT_EQ(looks, 1);
  EXPECT_TRUE(SameAsObject(size));
}

// The third argument names each instantiation after its case, as OneRequest or Ranged.
INSTANTIATE_TEST_SUITE_P(BothPaths, CrcCheck,
                         ::testing::Values(CrcCase{"OneRequest", k100MiB - 1}, CrcCase{"Ranged", k100MiB}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, PartsFromAnEarlierRunAreReadBackForTheCrc) {
  settings->threads = 1;
  PutObject(k100MiB);
  // With one worker, part 8 failing leaves parts 1 to 7 recorded and in the temporary file.
  service->fault = OnPart(8, [](Fault& f) { f.error = Error::Message("down"); });
  ASSERT_TRUE(Download(k100MiB));
  // Damage a part that the record calls finished.
  const std::string garbage(100, '\0');
  auto file = util::File::Open(Temp(), platform::kOpenWrite);
  ASSERT_TRUE(file.has_value());
  // 100 zero bytes at 15 MiB land inside part 2 (10 to 20 MiB), which the record calls finished.
  ASSERT_EQ(platform::WriteAt(file->fd(), garbage.data(), garbage.size(), 15 * MiB).value_or(0), 100u);
  file->Close();

  service->fault = nullptr;
  service->ClearCalls();
  Error err = Download(k100MiB);
  EXPECT_NE(err.text().find("crc32"), std::string::npos) << err.text();
  // The rerun fetches only parts 8 to 10. The CRC over the whole file read back from disk still
  // catches the damaged part 2. The record is dropped, since resuming would read the same damaged
  // bytes again.
  EXPECT_EQ(PartsFetched(k100MiB), (std::set<int64_t>{8, 9, 10}));
  EXPECT_TRUE(OutFiles().empty());
  EXPECT_TRUE(RecordFiles().empty()) << "resuming would rebuild the same bytes";
}

TEST_F(DownloadTest, ALeftoverTemporaryFileIsEmptiedOnAFreshStart) {
  PutObject(k100MiB);
  {
    WriteFile(Temp(), "stale");
    // A stale temporary file twice the object's length must be emptied on a fresh start, or its
    // tail would survive past byte 104857600.
    std::filesystem::resize_file(Temp(), 2 * k100MiB);  // sparse, longer than the object
  }
  ASSERT_FALSE(Download(k100MiB));
  EXPECT_TRUE(SameAsObject(k100MiB));
}

TEST_F(DownloadTest, ATemporaryFileOfTheWrongLengthIsNotRenamed) {
  settings->threads = 1;
  PutObject(k100MiB);
  service->fault = OnPart(10, [](Fault& f) { f.error = Error::Message("down"); });
  ASSERT_TRUE(Download(k100MiB));
  // The file now holds k100MiB + 5 = 104857605 bytes. The rerun fetches part 10, then must refuse
  // to rename a file whose length differs from the object's, keeping the record.
  std::filesystem::resize_file(Temp(), k100MiB + 5);
  service->fault = nullptr;
  Error err = Download(k100MiB);
  EXPECT_EQ(err.text(), "the temporary file " + Temp() +
                            " holds 104857605 bytes instead of the 104857600 bytes of mox:/b/big.iso");
  EXPECT_FALSE(Exists(dst));
  EXPECT_TRUE(Exists(Record())) << "kept";
}

TEST_F(DownloadTest, TheTemporaryFolderMustBeAFolder) {
  PutObject(k100MiB);
  // Both checks on the temporary folder must fail before any range is requested.
  const std::string missing = dir.Sub("no-such-folder");
  EXPECT_EQ(Download(k100MiB, false, missing).text(), "Temporary folder " + missing + " don't exist!");
  const std::string file = dir.Sub("a-file");
  WriteFile(file, "x");
  EXPECT_EQ(Download(k100MiB, false, file).text(), file + " is a file, it should be a directory !");
  EXPECT_TRUE(service->PartRanges(k100MiB).empty()) << "no part was fetched";
}

TEST_F(DownloadTest, TheTemporaryFileLivesInTheChosenFolder) {
  PutObject(k100MiB);
  const std::string tmp = dir.Sub("tmp");
  std::filesystem::create_directories(tmp);
  const std::string temp = dir.Sub("tmp/" + TempFileName(util::StringMd5("mox:/b/big.iso_" + dst)));
  bool seen = false;
  // The hook fires on the request for part 2, which starts at 10 MiB. By then the temporary file
  // must already exist in the chosen folder. After success it is gone.
  service->fault = [&](const Call& c) {
    if (c.op == "GetObject" && c.first == 10 * MiB) seen = Exists(temp);
    return Fault{};
  };
  Error err = Download(k100MiB, false, tmp);
  ASSERT_FALSE(err) << err.text();
  EXPECT_TRUE(seen);
  EXPECT_FALSE(Exists(temp));
  EXPECT_TRUE(SameAsObject(k100MiB));
}

TEST_F(DownloadTest, MissingSettingsAreReported) {
  PutObject(k100MiB);
  // Each missing setting is reported on its own; the part size is restored before the thread count
  // is taken away.
  settings->knowsPartSize = false;
  EXPECT_EQ(Download(k100MiB).text(), "There is no info about multi download part size found!");
  settings->knowsPartSize = true;
  settings->knowsThreads = false;
  EXPECT_EQ(Download(k100MiB).text(), "There is no info about multi download thread Num found!");
}

// Overwrites the start of the file at path with zeros, as another writer would.
void ZeroStart(const std::string& path, size_t bytes) {
  // ASSERT_* in a void helper returns only from ZeroStart. The caller's test goes on and is marked
  // failed.
  auto file = util::File::Open(path, platform::kOpenWrite);
  ASSERT_TRUE(file.has_value()) << path;
  const std::string zeros(bytes, '\0');
  ASSERT_EQ(platform::WriteAt(file->fd(), zeros.data(), zeros.size(), 0).value_or(0), zeros.size());
  ASSERT_FALSE(file->Close());
}

// Two runs with different configuration folders keep their records apart but
// would write the same temporary file: the second is refused and leaves it be.
TEST_F(DownloadTest, ASecondRunWithOtherRecordsIsRefusedAtTheDestination) {
  settings->threads = 1;
  PutObject(k100MiB);
  const std::string otherRecords = dir.Sub("other-conf/multiupload_infos/ak");
  std::filesystem::create_directories(otherRecords);
  auto other = std::make_shared<std::atomic<bool>>(false);
  // While the flag is set, records are read and written in the other folder. The run started then
  // has no record of the first run's progress.
  recordsAt = [this, other, otherRecords] { return other->load() ? otherRecords : recordFolder(); };

  Error second, oneRequest;
  std::string tempBefore, tempAfter;
  bool once = false;
  service->fault = [&](const Call& c) {
    // The block runs on the first request for part 4, which starts at 30 MiB. std::exchange makes
    // it run once even if the nested calls would reach the hook again. tempBefore then holds parts
    // 1 to 3, 31457280 bytes.
    if (c.op == "GetObject" && c.first == 3 * 10 * MiB && !std::exchange(once, true)) {
      tempBefore = ReadFile(Temp());
      *other = true;
      // Runs inside the first download's request, so the first run still holds the destination and
      // this one must get TransferBusy.
      second = Download(k100MiB);
      *other = false;
      // A one-request download to the same target names its temporary file alike.
      oneRequest = GetObjectToFile(*service, "b", "big.iso", dst);
      tempAfter = ReadFile(Temp());
    }
    return Fault{};
  };
  Error first = Download(k100MiB);
  ASSERT_FALSE(first) << first.text();
  EXPECT_EQ(second.text(), TransferBusy(dst).text());
  EXPECT_EQ(oneRequest.text(), TransferBusy(dst).text());
  EXPECT_EQ(tempBefore.size(), static_cast<size_t>(30 * MiB));
  // The snapshots around both refused calls must match byte for byte. The refused calls must also
  // leave no record in the other folder and, after the first run ends, no lock file in out/.
  EXPECT_TRUE(tempAfter == tempBefore) << "the second run wrote into the first one's file";
  EXPECT_TRUE(SameAsObject(k100MiB));
  EXPECT_TRUE(std::filesystem::is_empty(otherRecords));
  EXPECT_EQ(OutFiles(), std::vector<std::string>{"big.iso"}) << "the lock beside the destination is gone";
}

// What the disk holds is checked, not what was written: a file changed under
// the download after its bytes went in is never renamed into place.
TEST_F(DownloadTest, TheFinalCheckReadsTheFileBack) {
  // Each case damages the temporary file after its last body is written. The check must read the
  // file back, not trust the bytes sent. The error names crc32 when the object has one and md5
  // when only its ETag checks it.
  struct Case {
    const char* name;
    int64_t size;
    bool withCrc;
    const char* error;
  };
  for (const Case& c : {Case{"ranged, CRC-32", k100MiB, true, "crc32"}, Case{"ranged, MD5 ETag", k100MiB, false, "md5"},
                        Case{"one request, CRC-32", 1000, true, "crc32"},
                        Case{"one request, MD5 ETag", 1000, false, "md5"}}) {
    SCOPED_TRACE(c.name);
    // With one worker, part 10 at 94371840 is the last request. For a one-request object the hook
    // matches the unranged get, whose first byte is -1.
    settings->threads = 1;  // the last part is the last to come
    PutObject(c.size, c.withCrc);
    const std::string temp = c.size < k100MiB ? OneRequestTempPath("b", "big.iso", dst) : Temp();
    const int64_t lastFirst = c.size < k100MiB ? -1 : 9 * 10 * MiB;
    service->fault = [&](const Call& call) {
      Fault f;
      // The first 1000 bytes are zeroed once the body has gone in, as another writer would do.
      // temp is captured by reference and stays alive for the whole case.
      if (call.op == "GetObject" && call.first == lastFirst) f.atBodyEnd = [&] { ZeroStart(temp, 1000); };
      return f;
    };
    Error err = c.size < k100MiB ? GetObjectToFile(*service, "b", "big.iso", dst) : Download(c.size);
    EXPECT_NE(err.text().find(c.error), std::string::npos) << err.text();
    EXPECT_FALSE(Exists(dst));
    EXPECT_TRUE(OutFiles().empty());
    EXPECT_TRUE(RecordFiles().empty());
  }
}

// A record that claims more than its temporary file holds (a crash took the
// tail, or the record was edited) starts that object afresh, and says so.
TEST_F(DownloadTest, ARecordClaimingMoreThanItsFileHoldsStartsAfresh) {
  settings->threads = 1;
  PutObject(k100MiB);
  service->fault = OnPart(10, [](Fault& f) { f.error = Error::Message("down"); });
  // Part 10 fails, so the record lists parts 1 to 9.
  ASSERT_TRUE(Download(k100MiB));
  BreakPointRecord record = ReadRecord(Record());
  // With part 10 added, the record claims all 104857600 bytes. Cutting the file to 85 MiB leaves
  // 89128960 bytes, fewer than claimed, so the rerun must fetch all ten parts and print why.
  record.CompltePartList.push_back({10, "10"});  // every part, as a lost tail would leave it
  WriteFile(Record(), EncodeBreakPointRecord(record));
  std::filesystem::resize_file(Temp(), 85 * MiB);

  service->fault = nullptr;
  service->ClearCalls();
  Error err = Download(k100MiB);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(PartsFetched(k100MiB).size(), 10u);
  EXPECT_TRUE(SameAsObject(k100MiB));
  EXPECT_NE(console().find("The temporary file " + Temp() +
                           " holds 89128960 bytes, fewer than the 104857600 bytes of the parts its breakpoint record "
                           "lists; downloading mox:/b/big.iso from the start\n"),
            std::string::npos)
      << console();
  EXPECT_TRUE(RecordFiles().empty());
}

// A record is written only once the data it claims has reached the disk: with
// the temporary file gone there is nothing to make durable, so no record.
TEST_F(DownloadTest, NoRecordClaimsDataThatIsNotOnDisk) {
  settings->threads = 1;
  PutObject(k100MiB);
  // Removing the temporary file before failing part 4 leaves parts 1 to 3 with nothing on disk, so
  // no record may be written for them.
  service->fault = OnPart(4, [this](Fault& f) {
    std::filesystem::remove(Temp());
    f.error = Error::Message("down");
  });
  ASSERT_TRUE(Download(k100MiB));
  EXPECT_FALSE(Exists(Record()));
}

// Objects without a CRC-32: an ETag that is an MD5 checks the file; the
// record keeps the ETag, so a replacement with the same size, time and ends
// is told apart between runs and during one.
TEST_F(DownloadTest, AReplacedObjectIsNotMixedWithTheOldOne) {
  settings->threads = 1;
  PutObject(k100MiB, false);
  service->fault = OnPart(8, [](Fault& f) { f.error = Error::Message("down"); });
  ASSERT_TRUE(Download(k100MiB));
  // Without a CRC-32, the record keeps the object's ETag, which is the MD5 of its 104857600 bytes.
  EXPECT_EQ(ReadRecord(Record()).SourceETag, digest::Md5Hex(Source().substr(0, k100MiB)));

  std::string replaced = Source().substr(0, k100MiB);
  // Flipping one bit at 50 MiB, inside part 6, keeps the size, time and both ends. Only the
  // changed ETag can reveal the replacement, and it makes the rerun fetch all ten parts.
  replaced[50 * MiB] ^= 1;  // the ends, the size and the time stay
  service->Put("b", "big.iso", replaced, false);
  service->fault = nullptr;
  service->ClearCalls();
  Error err = Download(k100MiB);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(PartsFetched(k100MiB).size(), 10u) << "started afresh";
  EXPECT_TRUE(ReadFile(dst) == replaced);
}

TEST_F(DownloadTest, AnObjectReplacedDuringTheDownloadFailsThatRun) {
  settings->threads = 1;
  PutObject(k100MiB, false);
  // The ETag changes while part 5 is requested. The run must fail with ObjectChanged after five
  // parts, without retrying, and leave no destination.
  service->fault = OnPart(5, [this](Fault&) { service->SetETag("b", "big.iso", "0123456789abcdef0123456789abcdef"); });
  Error err = Download(k100MiB);
  EXPECT_EQ(err.text(), ObjectChanged("b", "big.iso", digest::Md5Hex(Source().substr(0, k100MiB)),
                                      "0123456789abcdef0123456789abcdef")
                            .text());
  EXPECT_EQ(PartsFetched(k100MiB).size(), 5u) << "not tried again";
  EXPECT_FALSE(Exists(dst));
}

// Where the object keeps nothing to check against, the download says so
// after its success line instead of passing for checked.
TEST_F(DownloadTest, AnUncheckableObjectIsReportedAfterTheSuccessLine) {
  // An ETag ending in "-7" is not an MD5 and there is no CRC-32. Both sizes must succeed and print
  // the warning right after the success line.
  for (int64_t size : {int64_t{1000}, k100MiB}) {
    SCOPED_TRACE(size);
    PutObject(size, false);
    service->SetETag("b", "big.iso", "0123456789abcdef0123456789abcdef-7");
    const size_t before = console().size();
    Error err = handler.Download({.client = service,
                                  .bucket = "b",
                                  .key = "big.iso",
                                  .dstPath = dst,
                                  .source = {size, MemoryService::kLastModified, now.load()},
                                  .yes = true});
    ASSERT_FALSE(err) << err.text();
    EXPECT_TRUE(SameAsObject(size));
    const std::string printed = console().substr(before);
    const std::string success = "Download: mox:/b/big.iso to " + dst + "\n";
    EXPECT_TRUE(printed.ends_with(success + UnverifiedDownload("b", "big.iso"))) << printed;
    EXPECT_EQ(UnverifiedDownload("b", "big.iso"),
              "Warning: mox:/b/big.iso keeps no CRC-32 and its ETag is not an MD5: the bytes downloaded could not "
              "be verified\n");
  }
  // The Put without a CRC leaves an MD5 ETag, which verifies the file, so no warning is printed.
  PutObject(1000, false);  // an MD5 ETag checks it
  const size_t before = console().size();
  ASSERT_FALSE(handler.Download({.client = service,
                                 .bucket = "b",
                                 .key = "big.iso",
                                 .dstPath = dst,
                                 .source = {1000, MemoryService::kLastModified, now.load()},
                                 .yes = true}));
  EXPECT_EQ(console().find("Warning", before), std::string::npos);
}

// A record of an older version, without the object's ETag, resumes only when
// the finished file can still be checked as a whole.
TEST_F(DownloadTest, ARecordWithoutTheETagResumesOnlyWhenTheFileCanBeChecked) {
  // A record stripped of its ETag resumes with parts 8 to 10 only when the ETag is an MD5 that can
  // check the whole file. For "multipart-3" it starts afresh with all ten parts.
  for (bool checkable : {true, false}) {
    SCOPED_TRACE(checkable);
    settings->threads = 1;
    PutObject(k100MiB, false);
    if (!checkable) service->SetETag("b", "big.iso", "multipart-3");
    service->fault = OnPart(8, [](Fault& f) { f.error = Error::Message("down"); });
    ASSERT_TRUE(Download(k100MiB));
    BreakPointRecord record = ReadRecord(Record());
    record.SourceETag.clear();
    WriteFile(Record(), EncodeBreakPointRecord(record));
    service->fault = nullptr;
    service->ClearCalls();
    ASSERT_FALSE(Download(k100MiB));
    EXPECT_EQ(PartsFetched(k100MiB).size(), checkable ? 3u : 10u);
    EXPECT_TRUE(SameAsObject(k100MiB));
  }
}

class OneRequestTest : public DownloadTest {};

TEST_F(OneRequestTest, AShortBodyLeavesNothing) {
  PutObject(1000);
  // Every GetObject returns only 10 of 1000 bytes. The one-request path reports it and leaves
  // nothing in out/.
  service->fault = [](const Call& c) {
    Fault f;
    if (c.op == "GetObject") f.bodyBytes = 10;
    return f;
  };
  EXPECT_EQ(GetObjectToFile(*service, "b", "big.iso", dst).text(),
            "the body of mox:/b/big.iso is short: got 10 bytes instead of 1000");
  EXPECT_TRUE(OutFiles().empty());
}

TEST_F(OneRequestTest, AGivenCrcSavesTheLookUp) {
  PutObject(1000);
  // A given CRC of "1" is used without a look-up and fails against the content. Neither call reads
  // the metadata.
  EXPECT_TRUE(GetObjectToFile(*service, "b", "big.iso", dst, "1").text().find("crc32") != std::string::npos);
  EXPECT_FALSE(GetObjectToFile(*service, "b", "big.iso", dst, ""));
  EXPECT_TRUE(service->Calls("GetObjectMeta").empty());
  EXPECT_TRUE(SameAsObject(1000));
}

TEST_F(OneRequestTest, AFailedRequestKeepsTheOldFile) {
  WriteFile(dst, "old");
  // No object was put, so the request fails with NoSuchKey and the existing file keeps its
  // contents.
  EXPECT_EQ(GetObjectToFile(*service, "b", "big.iso", dst).code(), "NoSuchKey");
  EXPECT_EQ(ReadFile(dst), "old");
  EXPECT_EQ(OutFiles(), std::vector<std::string>{"big.iso"});
}

// The read-back of a finished file cut in stretches for side-by-side readers
// gives the CRC-32 of the whole, however the size divides.
TEST_F(DownloadTest, TheFileIsReadBackInStretches) {
  const std::string path = dir.Sub("crc-me");
  // Sizes 0, 1, 7, 4099 and 3145733 with 1, 3, 4 and 100 pieces cover uneven splits and more
  // pieces than bytes. Each result must equal the CRC-32 of the whole prefix.
  for (int64_t size : {0, 1, 7, 4096 + 3, 3 * 1048576 + 5}) {
    WriteFile(path, Source().substr(0, static_cast<size_t>(size)));
    auto file = util::File::Open(path);
    ASSERT_TRUE(file.has_value());
    for (int64_t pieces : {1, 3, 4, 100}) {
      EXPECT_EQ(CrcOfFile(file->fd(), path, size, pieces), digest::Crc32(Source().substr(0, static_cast<size_t>(size))))
          << size << " in " << pieces;
    }
  }
  auto file = util::File::Open(path);
  ASSERT_TRUE(file.has_value());
  // Asking for one byte more than the 3145733-byte file holds must fail, not return a CRC.
  EXPECT_FALSE(CrcOfFile(file->fd(), path, 3 * 1048576 + 6, 4)) << "a file shorter than asked";
}

TEST(StoredCrc, OnlyUnsignedThirtyTwoBitDecimalsCount) {
  // Only a plain decimal from 0 to 4294967295 (2^32 - 1) parses. 2^32, a sign, trailing letters
  // and an empty string are all rejected.
  EXPECT_EQ(ParseStoredCrc("0"), 0u);
  EXPECT_EQ(ParseStoredCrc("4294967295"), 4294967295u);
  EXPECT_FALSE(ParseStoredCrc(""));
  EXPECT_FALSE(ParseStoredCrc("4294967296"));
  EXPECT_FALSE(ParseStoredCrc("-1"));
  EXPECT_FALSE(ParseStoredCrc("12a"));
}

}  // namespace
}  // namespace rz::transfer::test
