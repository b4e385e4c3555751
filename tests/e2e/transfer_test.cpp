// Large transfers through `rirazo mox cp` against the emulator: the size
// thresholds seen in the request log, resuming after Ctrl+C or a kill, broken
// and stale breakpoint records, and faults on single parts. Every result is
// compared byte for byte with its source.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "e2e/rirazo_env.h"

namespace rz::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One mebibyte, 2^20 bytes; part sizes and ranges below are multiples of it, so a 10 MiB part is
// 10485760 bytes.
constexpr int64_t kMiB = 1048576;

// Compares sizes first so files of different lengths are rejected without reading them, and reads
// both files whole only when the sizes agree.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  return ReadFile(a) == ReadFile(b);
}

// Each test gets a fresh environment with two buckets: bkt holds sources and dst receives
// server-side copies.
class LargeTransfer : public ::testing::Test {
 public:
  void SetUp() override {
    env.MakeBucket("bkt");
    env.MakeBucket("dst");
  }

  // The folder where the client keeps breakpoint records, under its configuration folder.
  std::string RecordFolder() const { return env.confFolder() + "/multiupload_infos/ak"; }

  // The breakpoint records on disk.
  std::vector<std::string> Records() const {
    std::vector<std::string> found;
    std::error_code ec;
    // The error_code overload yields no entries when the folder does not exist yet, so an absent
    // folder counts as no records instead of throwing.
    for (const auto& e : fs::directory_iterator(RecordFolder(), ec)) found.push_back(e.path().string());
    return found;
  }

  // The records a flush has finished: a kill may catch one still at "<record>.tmp".
  std::vector<std::string> WrittenRecords() const {
    auto found = Records();
    // A record caught mid-flush is still named "<record>.tmp" and may hold partial JSON, so it is
    // dropped before anything parses it.
    std::erase_if(found, [](const std::string& path) { return path.ends_with(".tmp"); });
    return found;
  }

  // The one record's list of finished part numbers.
  std::vector<int> RecordedParts() {
    auto records = WrittenRecords();
    // Exactly one record is expected; on any other count the empty result makes the callers' size
    // checks fail instead of indexing past the list.
    EXPECT_EQ(records.size(), 1u);
    if (records.size() != 1) return {};
    auto json = nlohmann::json::parse(ReadFile(records[0]));
    std::vector<int> parts;
    // Only the part numbers from completePartList are kept; other record fields are not checked
    // here.
    for (const auto& p : json.at("completePartList")) parts.push_back(p.at("partNumberId").get<int>());
    // Sorted so comparisons such as {1, 2} do not depend on the order the client wrote the parts.
    std::sort(parts.begin(), parts.end());
    return parts;
  }

  // A status of 0 counts every logged request matching the method and query text; Count("PUT",
  // "partNumber", 200) counts only the part uploads the emulator answered with 200.
  int Count(const std::string& method, const std::string& queryPart, int status = 0) {
    int n = 0;
    for (const auto& e : env.LogOf(method, queryPart)) n += status == 0 || e.status == status ? 1 : 0;
    return n;
  }

  // Ranged GETs of whole parts (the fingerprint reads are 1024 and 1025 bytes).
  int PartGets(const std::string& path) {
    int n = 0;
    for (const auto& e : env.Log()) {
      // A whole-object GET has no range, and the 1024- and 1025-byte fingerprint reads stay under
      // 2048 bytes out, so this counts only the part downloads.
      if (e.method == "GET" && e.path == path && !e.range.empty() && e.bytesOut > 2048) ++n;
    }
    return n;
  }

  // Uploads a generated file with cp so the object exists for a download or copy.
  std::string Seed(const std::string& name, int64_t size, uint64_t seed) {
    // The local copy stays under seed/ so tests can compare downloads and copies byte for byte
    // with the bytes that went up.
    const std::string local = env.Path("seed/" + name);
    MakeSeededFile(local, size, seed);
    auto r = env.Run({"mox", "cp", "--disable-bar", local, "mox:/bkt/" + name});
    EXPECT_EQ(r.status, 0) << r.out;
    return local;
  }

  RirazoEnv env;
};

// ---------------------------------------------------------------- thresholds

TEST_F(LargeTransfer, UploadGoesInOneRequestUpTo32MiB) {
  // 33554432 is exactly 32 MiB and goes in one PUT; the second file is one byte longer and crosses
  // into multipart.
  MakeSeededFile(env.Path("f32"), 33554432, 1);
  MakeSeededFile(env.Path("f32p"), 33554433, 2);
  env.ClearLog();
  auto r = env.Run({"mox", "cp", "f32", "mox:/bkt/a"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Upload: " + env.Path("f32") + " to mox:/bkt/a\n[1] objects uploaded.\n");
  // One plain PUT and no POST means no multipart upload was started.
  EXPECT_EQ(Count("PUT", ""), 1);
  EXPECT_EQ(Count("POST", ""), 0);

  env.ClearLog();
  r = env.Run({"mox", "cp", "f32p", "mox:/bkt/b"});
  EXPECT_EQ(r.status, 0) << r.out;
  // Four parts of 10 MiB: a bar of five steps ends on its own line.
  EXPECT_NE(r.out.find("Uploading |#####| 5/5\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("Upload: " + env.Path("f32p") + " to mox:/bkt/b\n[1] objects uploaded.\n"));
  // The multipart sequence: one POST to start the upload, four part PUTs (33554433 bytes over 10
  // MiB parts is 3.2, so 4), and one POST with the uploadId to complete it.
  EXPECT_EQ(Count("POST", "uploads"), 1);
  EXPECT_EQ(Count("PUT", "partNumber"), 4);
  EXPECT_EQ(Count("POST", "uploadId"), 1);
  // Success is reported only once the record is gone.
  EXPECT_TRUE(Records().empty());
  // An empty local file already sits at the destination, so the download has to replace existing
  // content; -y is passed with it.
  MakeSeededFile(env.Path("back"), 0, 0);
  r = env.Run({"mox", "cp", "-y", "--disable-bar", "mox:/bkt/b", "back"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(SameFile(env.Path("back"), env.Path("f32p")));
}

TEST_F(LargeTransfer, DownloadInRangesFrom100MiB) {
  // 104857599 bytes is one byte under 100 MiB and 104857600 is exactly 100 MiB, the two sides of
  // the ranged-download threshold.
  const std::string below = Seed("below", 104857599, 3);
  const std::string at = Seed("at", 104857600, 4);
  env.ClearLog();
  auto r = env.Run({"mox", "cp", "--disable-bar", "mox:/bkt/below", "got/"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The look at the object's first KiB tells its size; the data comes in one GET.
  std::vector<std::string> requests;
  for (const auto& e : env.Log()) requests.push_back(e.method + " " + e.path + " " + e.range);
  // The exact sequence for a download under the threshold: a ranged fingerprint read, then one
  // unranged GET for the data.
  EXPECT_EQ(requests, (std::vector<std::string>{"GET /bkt/below bytes=0-1023", "GET /bkt/below "}));
  EXPECT_TRUE(SameFile(env.Path("got/below"), below));

  env.ClearLog();
  r = env.Run({"mox", "cp", "mox:/bkt/at", "got/"});
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> ranges;
  for (const auto& e : env.Log()) {
    if (e.method == "GET") ranges.push_back(e.range);
  }
  std::sort(ranges.begin(), ranges.end());
  // The two fingerprint reads: the first 1024 bytes, and the last 1025 bytes (104857599 -
  // 104856575 + 1).
  std::vector<std::string> expected = {"bytes=0-1023", "bytes=104856575-104857599"};
  for (int64_t n = 0; n < 10; ++n) {
    // Ten 10 MiB ranges; for n = 0 this gives bytes=0-10485759 and for n = 9 it gives
    // bytes=94371840-104857599.
    expected.push_back("bytes=" + std::to_string(n * 10 * kMiB) + "-" + std::to_string((n + 1) * 10 * kMiB - 1));
  }
  // Both lists are sorted because parts may be fetched in any order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ranges, expected);
  // Eleven steps: ten parts plus one for the finish.
  EXPECT_NE(r.out.find("Downloading |###########| 11/11\n"), std::string::npos) << r.out;
  EXPECT_TRUE(SameFile(env.Path("got/at"), at));
  EXPECT_TRUE(Records().empty());
  // After a successful ranged download, no temporary file is left next to the target.
  for (const auto& e : fs::directory_iterator(env.Path("got"))) {
    EXPECT_FALSE(e.path().filename().string().starts_with("rirazo.temp.")) << e.path();
  }
}

TEST_F(LargeTransfer, CopyInPartsAbove100MiB) {
  // An object of exactly 100 MiB is copied without parts: no part PUTs and no upload start.
  Seed("at", 104857600, 5);
  const std::string above = Seed("above", 104857601, 6);
  env.ClearLog();
  auto r = env.Run({"mox", "cp", "mox:/bkt/at", "mox:/dst/at"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Count("PUT", "partNumber"), 0);
  EXPECT_EQ(Count("POST", "uploads"), 0);

  env.ClearLog();
  r = env.Run({"mox", "cp", "mox:/bkt/above", "mox:/dst/above"});
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> ranges;
  for (const auto& e : env.LogOf("PUT", "partNumber")) ranges.push_back(e.range);
  std::sort(ranges.begin(), ranges.end());
  // 104857601 bytes splits into two 50 MiB (52428800-byte) parts and a one-byte tail,
  // bytes=104857600-104857600; the expected list is in string order, so "bytes=1..." sorts before
  // "bytes=5...".
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-52428799", "bytes=104857600-104857600",
                                              "bytes=52428800-104857599"}));
  // The copied object is compared with the local bytes the source was uploaded from.
  EXPECT_EQ(env.GetObject("dst", "above"), ReadFile(above));
  EXPECT_TRUE(Records().empty());
}

// ---------------------------------------------------------------- resume after an interrupt

// Runs cp until `ready` holds, then sends the signal; returns what it printed.
RunResult Interrupt(RirazoEnv& env, const std::vector<std::string>& args, const std::function<bool()>& ready,
                    int signal_number = SIGINT) {
  // The child runs in the background while the test polls the emulator's log through `ready`.
  auto child = env.Start(args);
  // If the condition never holds the test records a failure, but the signal is still sent so the
  // child does not outlive the test.
  EXPECT_TRUE(WaitUntil(ready)) << "the transfer never got far enough";
  // Let the client take in the answers the log already shows.
  std::this_thread::sleep_for(400ms);
  child->Signal(signal_number);
  // Wait returns the exit status and everything the child printed up to the signal.
  RunResult result = child->Wait();
  // The emulator still serves what the client had in flight; let it finish so
  // the next run's log holds only that run's requests.
  std::this_thread::sleep_for(1500ms);
  return result;
}

// One large transfer interrupted by Ctrl+C and run again: what it needs, how
// far it gets before the signal, and where its parts and result show.
struct ResumeCase {
  // Used by PrintTo and as the suffix of each instantiated test name.
  const char* name;
  // Makes the source; the local file that holds its bytes.
  std::function<std::string(LargeTransfer&)> seed;
  std::string from, to;  // cp's operands
  const char* slowParts;  // fault rule that keeps the parts coming slowly
  const char* caption;
  // The number of parts the whole transfer has; the progress bar counts one step more than this.
  int parts;
  std::function<int(LargeTransfer&)> partRequests;  // part requests answered so far
  int interruptAfter;                               // part requests answered when the signal comes
  size_t minRecorded;                               // parts the record holds at least by then
  bool multipart;                                   // the parts go into an upload on the service
  std::function<bool(LargeTransfer&)> arrived;      // the destination exists
  // Reads back the destination's bytes for comparison with the source file.
  std::function<std::string(LargeTransfer&)> result;
  // The files beside a download's destination; null for the others.
  std::function<std::vector<std::string>(LargeTransfer&)> beside;
};

// Lets googletest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }

// Lists every entry in out/ except the finished obj; an interrupted download should leave exactly
// one temporary file there.
std::vector<std::string> BesideOutObj(LargeTransfer& t) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(t.env.Path("out"))) {
    if (e.path().filename() != "obj") names.push_back(e.path().filename().string());
  }
  return names;
}

// Combines the fixture's helpers with a ResumeCase parameter for each table row.
class Resume : public LargeTransfer, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(Resume, AfterCtrlCTheNextRunSendsOnlyTheMissingParts) {
  const ResumeCase& c = GetParam();
  const std::string source = c.seed(*this);
  // With one transfer thread the parts go one at a time, so the count of answered part requests
  // says how far the transfer got when the signal lands.
  env.SetExtraDefaults("MultiUploadThreadNum = 1\n");
  env.ClearLog();
  // The delay keeps parts slow enough that the signal arrives between parts and not after the last
  // one.
  env.AddFault(c.slowParts);
  auto r = Interrupt(env, {"mox", "cp", c.from, c.to}, [&] { return c.partRequests(*this) >= c.interruptAfter; });
  // Ctrl+C ends the run with exit status 1.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(std::string(c.caption) + " |"), std::string::npos) << r.out;
  // The bar's last line ends with the step total; for the Upload case, with 4 parts, that is
  // "/5\n".
  EXPECT_TRUE(r.out.ends_with("/" + std::to_string(c.parts + 1) + "\n")) << r.out;
  auto recorded = RecordedParts();
  EXPECT_GE(recorded.size(), c.minRecorded);
  // At least one part must remain unrecorded, otherwise the second run would have nothing left to
  // resume; ASSERT stops the test here.
  ASSERT_LT(recorded.size(), static_cast<size_t>(c.parts));
  if (!test::UnderWine()) {
    // The record must carry no group or other permission bits; the check is skipped when
    // test::UnderWine() holds.
    const auto mode = fs::status(Records()[0]).permissions();
    EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  }
  // An interrupted transfer must not leave a destination behind, not even a partial one.
  EXPECT_FALSE(c.arrived(*this));
  if (c.beside) {
    auto names = c.beside(*this);
    // A download in progress writes into exactly one rirazo.temp. file beside the target.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("rirazo.temp.")) << names[0];
  }

  env.ClearFaults();
  env.ClearLog();
  r = env.Run({"mox", "cp", "--disable-bar", c.from, c.to});
  EXPECT_EQ(r.status, 0) << r.out;
  // Only the missing parts are requested again; for example, with 2 of the Upload case's 4 parts
  // recorded, the second run sends 2 part PUTs.
  EXPECT_EQ(c.partRequests(*this), c.parts - static_cast<int>(recorded.size()));
  if (c.multipart) {
    // The second run continues the upload named in the record: it starts no new upload and
    // completes it once.
    EXPECT_EQ(Count("POST", "uploads"), 0);
    EXPECT_EQ(Count("POST", "uploadId"), 1);
  }
  EXPECT_EQ(c.result(*this), ReadFile(source));
  // Success removes both the breakpoint record and a download's temporary file.
  EXPECT_TRUE(Records().empty());
  if (c.beside) {
    EXPECT_TRUE(c.beside(*this).empty());
  }
}

std::vector<ResumeCase> ResumeCases() {
  // Upload: 33554433 bytes in 4 parts, signalled after 2 answered part PUTs. Download: 100 MiB in
  // 10 ranged GETs, signalled after 3, with at least 2 recorded. Copy: 104857601 bytes in 3 part
  // copies, signalled after 1.
  return {
      ResumeCase{"Upload",
                 [](LargeTransfer& t) {
                   // One byte over 32 MiB, so the upload goes in four 10 MiB parts.
                   MakeSeededFile(t.env.Path("big"), 33554433, 7);
                   return t.env.Path("big");
                 },
                 "big", "mox:/bkt/big",
                 R"({"method":"PUT","query":["partNumber"],"action":"delay","delayMs":700})",
                 "Uploading", 4, [](LargeTransfer& t) { return t.Count("PUT", "partNumber", 200); }, 2, 2, true,
                 [](LargeTransfer& t) { return t.env.HasObject("bkt", "big"); },
                 [](LargeTransfer& t) { return t.env.GetObject("bkt", "big"); }, nullptr},
      ResumeCase{"Download", [](LargeTransfer& t) { return t.Seed("obj", 104857600, 9); }, "mox:/bkt/obj", "out/",
                 R"({"method":"GET","bucket":"bkt","keyPrefix":"obj","action":"delay","delayMs":300})",
                 "Downloading", 10, [](LargeTransfer& t) { return t.PartGets("/bkt/obj"); }, 3, 2, false,
                 [](LargeTransfer& t) { return fs::exists(t.env.Path("out/obj")); },
                 [](LargeTransfer& t) { return ReadFile(t.env.Path("out/obj")); },
                 BesideOutObj},
      ResumeCase{"Copy", [](LargeTransfer& t) { return t.Seed("obj", 104857601, 10); }, "mox:/bkt/obj", "mox:/dst/obj",
                 R"({"method":"PUT","bucket":"dst","query":["partNumber"],"action":"delay","delayMs":800})",
                 "Copying", 3, [](LargeTransfer& t) { return t.Count("PUT", "partNumber", 200); }, 1, 1, true,
                 [](LargeTransfer& t) { return t.env.HasObject("dst", "obj"); },
                 [](LargeTransfer& t) { return t.env.GetObject("dst", "obj"); }, nullptr},
  };
}

// Each instance is named after its case, such as
// Table/Resume.AfterCtrlCTheNextRunSendsOnlyTheMissingParts/Upload.
INSTANTIATE_TEST_SUITE_P(Table, Resume, ::testing::ValuesIn(ResumeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The background flush writes the record on its period (20 seconds unless the
// environment names a shorter one), so even a kill that leaves no chance to
// clean up loses at most that much work.
TEST_F(LargeTransfer, UploadResumesAfterKillOnceTheFlushWroteTheRecord) {
  // With one thread the four parts go one after another, so each one's 1.5-second delay adds up.
  env.SetExtraDefaults("MultiUploadThreadNum = 1\n");
  MakeSeededFile(env.Path("big"), 33554433, 11);
  // Parts finish at about 1.5, 3, 4.5 and 6 seconds; a flush comes every second.
  env.AddFault(R"({"method":"PUT","query":["partNumber"],"action":"delay","delayMs":1500})");
  // The environment variable shortens the flush period to one second for this child only.
  auto child = env.Start({"mox", "cp", "--disable-bar", "big", "mox:/bkt/big"}, {{"RIRAZO_RECORD_FLUSH_MS", "1000"}});
  // Well before the default period: the record on disk is the flush task's work.
  ASSERT_TRUE(WaitUntil([&] { return !WrittenRecords().empty(); }, 10s));
  // SIGKILL gives the client no chance to write a record on the way out, so any record on disk
  // came from the flush.
  child->Signal(SIGKILL);
  child->Wait();
  // Waits for the emulator to finish the request that was in flight, so it does not show up in the
  // next run's log.
  std::this_thread::sleep_for(2000ms);
  auto recorded = RecordedParts();
  EXPECT_GE(recorded.size(), 1u);
  // At least one part must still be missing for the resume to be visible.
  ASSERT_LT(recorded.size(), 4u);

  env.ClearFaults();
  env.ClearLog();
  auto r = env.Run({"mox", "cp", "--disable-bar", "big", "mox:/bkt/big"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The second run continues the recorded upload instead of starting a new one.
  EXPECT_EQ(Count("POST", "uploads"), 0);
  // Only the missing parts are sent: with 1 part recorded, 3 part PUTs.
  EXPECT_EQ(Count("PUT", "partNumber"), 4 - static_cast<int>(recorded.size()));
  EXPECT_EQ(env.GetObject("bkt", "big"), ReadFile(env.Path("big")));
}

// ---------------------------------------------------------------- records that cannot be used

class StaleRecord : public LargeTransfer {
 protected:
  // An interrupted upload that left a record with at least one part.
  void Leave() {
    // One thread and a 600 ms delay per part, so the signal comes after the first part and before
    // the last.
    env.SetExtraDefaults("MultiUploadThreadNum = 1\n");
    MakeSeededFile(env.Path("big"), 33554433, 12);
    env.AddFault(R"({"method":"PUT","query":["partNumber"],"action":"delay","delayMs":600})");
    Interrupt(env, {"mox", "cp", "big", "mox:/bkt/big"}, [&] { return Count("PUT", "partNumber", 200) >= 1; });
    ASSERT_EQ(Records().size(), 1u);
    // Kept so tests can corrupt or inspect this exact file.
    record = Records()[0];
    env.ClearFaults();
    // Clearing faults and the log leaves the next run's requests alone in the log, with no delays.
    env.ClearLog();
  }
  RunResult Again(bool restart = false) {
    std::vector<std::string> args = {"mox", "cp", "--disable-bar", "big", "mox:/bkt/big"};
    // Puts --restart right after "cp": mox cp --restart --disable-bar big mox:/bkt/big.
    if (restart) args.insert(args.begin() + 2, "--restart");
    return env.Run(args);
  }
  // Path of the single breakpoint record Leave found.
  std::string record;
};

TEST_F(StaleRecord, ChangedFileStartsAnew) {
  Leave();
  // Same size, other modification time.
  fs::last_write_time(env.Path("big"), fs::last_write_time(env.Path("big")) - 1h);
  auto r = Again();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Count("POST", "uploads"), 1);
  EXPECT_EQ(Count("PUT", "partNumber"), 4);
  EXPECT_EQ(env.GetObject("bkt", "big"), ReadFile(env.Path("big")));
}

TEST_F(StaleRecord, ExpiryMinusOneNeverResumes) {
  Leave();
  // With BreakpointFileExpiration set to -1, the run starts a new upload and sends all 4 parts
  // even though a valid record is present.
  env.SetExtraDefaults("MultiUploadThreadNum = 1\nBreakpointFileExpiration = -1\n");
  auto r = Again();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Count("POST", "uploads"), 1);
  EXPECT_EQ(Count("PUT", "partNumber"), 4);
}

TEST_F(StaleRecord, LeftoverTextAfterTheRecordIsIgnored) {
  Leave();
  const auto parts = RecordedParts();
  // Appends text that looks like the tail of another record; the run still resumes from the
  // leading record and sends only the missing parts.
  WriteFile(record, ReadFile(record) + "0,\"eTag\":\"x\"}],\"recordTime\":1}");
  auto r = Again();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Count("POST", "uploads"), 0);
  EXPECT_EQ(Count("PUT", "partNumber"), 4 - static_cast<int>(parts.size()));
  EXPECT_EQ(env.GetObject("bkt", "big"), ReadFile(env.Path("big")));
}

TEST_F(StaleRecord, UnreadableRecordFailsUntilRestart) {
  Leave();
  // A record that is not JSON at all makes the next run fail.
  WriteFile(record, "not a record");
  auto r = Again();
  EXPECT_EQ(r.status, 1);
  // The message names the unreadable record's path.
  EXPECT_NE(r.out.find("can not get breakPointRecord from path " + record), std::string::npos) << r.out;
  // The failing run leaves the record as it found it.
  EXPECT_EQ(ReadFile(record), "not a record");
  // --restart ignores the bad record, completes the upload from scratch, and removes the record.
  r = Again(true);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(env.GetObject("bkt", "big"), ReadFile(env.Path("big")));
  EXPECT_TRUE(Records().empty());
}

// ---------------------------------------------------------------- faults on single parts

TEST_F(LargeTransfer, PartsAnsweredWithServerErrorsOrResetsAreRetried) {
  MakeSeededFile(env.Path("big"), 33554433, 13);
  // Faults count matching requests in order; here the 1st, 3rd and 5th part PUTs fail with a 503,
  // a connection reset and a 500.
  env.AddFault(R"({"method":"PUT","query":["partNumber"],"nth":1,"action":"error","status":503,)"
               R"("code":"ServiceUnavailable","message":"busy"})");
  env.AddFault(R"({"method":"PUT","query":["partNumber"],"nth":3,"action":"reset"})");
  env.AddFault(R"({"method":"PUT","query":["partNumber"],"nth":5,"action":"error","status":500,)"
               R"("code":"InternalError","message":"oops"})");
  auto r = env.Run({"mox", "cp", "--disable-bar", "big", "mox:/bkt/big"});
  EXPECT_EQ(r.status, 0) << r.out;
  // Four parts plus three failed attempts that were retried give 7 part PUTs in total.
  EXPECT_EQ(Count("PUT", "partNumber"), 7);
  EXPECT_EQ(env.GetObject("bkt", "big"), ReadFile(env.Path("big")));

  env.ClearFaults();
  const std::string source = Seed("obj", 104857600, 14);
  // GET faults also count the two fingerprint reads, so the 4th and 6th GETs of the key are part
  // downloads.
  env.AddFault(R"({"method":"GET","keyPrefix":"obj","nth":4,"action":"reset"})");
  env.AddFault(R"({"method":"GET","keyPrefix":"obj","nth":6,"action":"error","status":503,)"
               R"("code":"ServiceUnavailable","message":"busy"})");
  r = env.Run({"mox", "cp", "--disable-bar", "mox:/bkt/obj", "out/"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(SameFile(env.Path("out/obj"), source));
}

TEST_F(LargeTransfer, APartFailingForGoodEndsTheTransferAndKeepsTheRecord) {
  // One thread, so the 3rd and 4th part PUTs are the first two attempts at part 3.
  env.SetExtraDefaults("MultiUploadThreadNum = 1\n");
  MakeSeededFile(env.Path("big"), 33554433, 15);
  // The third part and the one more attempt the client gives it.
  for (int nth : {3, 4}) {
    env.AddFault(R"({"method":"PUT","query":["partNumber"],"nth":)" + std::to_string(nth) +
                 R"(,"action":"error","status":403,"code":"AccessDenied","message":"part refused"})");
  }
  auto r = env.Run({"mox", "cp", "--disable-bar", "big", "mox:/bkt/big"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Failed Upload: " + env.Path("big") + " to mox:/bkt/big. Receive error: [Code: AccessDenied; "
                       "Message: part refused;"),
            std::string::npos)
      << r.out;
  // The record keeps the two parts that succeeded before the failure, and no object is created.
  EXPECT_EQ(RecordedParts(), (std::vector<int>{1, 2}));
  EXPECT_FALSE(env.HasObject("bkt", "big"));

  env.ClearLog();
  r = env.Run({"mox", "cp", "--disable-bar", "big", "mox:/bkt/big"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The rerun sends only parts 3 and 4.
  EXPECT_EQ(Count("PUT", "partNumber"), 2);
  EXPECT_EQ(env.GetObject("bkt", "big"), ReadFile(env.Path("big")));
}

// The service lost the upload: one fresh start, under its own caption.
TEST_F(LargeTransfer, ALostUploadIsStartedOnceMore) {
  env.SetExtraDefaults("MultiUploadThreadNum = 1\n");
  MakeSeededFile(env.Path("big"), 33554433, 20);
  // The 2nd and 3rd part PUTs are answered NoSuchUpload; the client starts a second upload and
  // finishes under the "Retry Uploading" caption.
  for (int nth : {2, 3}) {
    env.AddFault(R"({"method":"PUT","query":["partNumber"],"nth":)" + std::to_string(nth) +
                 R"(,"action":"error","status":404,"code":"NoSuchUpload","message":"no such upload"})");
  }
  auto r = env.Run({"mox", "cp", "big", "mox:/bkt/big"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Retry Uploading |"), std::string::npos) << r.out;
  // Two upload starts: the original and the one fresh start.
  EXPECT_EQ(Count("POST", "uploads"), 2);
  EXPECT_EQ(env.GetObject("bkt", "big"), ReadFile(env.Path("big")));
  EXPECT_TRUE(Records().empty());

  // A second loss ends it.
  env.ClearLog();
  env.ClearFaults();
  // With every part PUT refused, the fresh start also loses its upload and the run gives up after
  // two starts.
  env.AddFault(R"({"method":"PUT","query":["partNumber"],"action":"error","status":404,)"
               R"("code":"NoSuchUpload","message":"no such upload"})");
  r = env.Run({"mox", "cp", "--disable-bar", "big", "mox:/bkt/big2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Count("POST", "uploads"), 2);
  // A different key is used so the object from the first half cannot satisfy this check.
  EXPECT_FALSE(env.HasObject("bkt", "big2"));
}

TEST_F(LargeTransfer, AShortRangeIsAnErrorNotASuccess) {
  const std::string source = Seed("obj", 104857600, 16);
  env.SetExtraDefaults("MultiUploadThreadNum = 1\n");
  env.ClearLog();
  // The fifth GET is the third part: its body stops early but cleanly, on
  // every attempt the part gets.
  for (int nth : {5, 6, 7, 8}) {
    env.AddFault(R"({"method":"GET","keyPrefix":"obj","nth":)" + std::to_string(nth) +
                 R"(,"action":"shortBody","truncateAfter":1000})");
  }
  auto r = env.Run({"mox", "cp", "--disable-bar", "mox:/bkt/obj", "out/"});
  EXPECT_EQ(r.status, 1) << r.out;
  // A clean but short body counts as a failed attempt; after the fourth, the part and the transfer
  // fail.
  EXPECT_NE(r.out.find("part 3 of mox:/bkt/obj is short: got 1000 bytes instead of 10485760 (after 4 attempts)"),
            std::string::npos)
      << r.out;
  // Neither the target nor a partial file appears under its name.
  EXPECT_FALSE(fs::exists(env.Path("out/obj")));
  auto recorded = RecordedParts();
  // The short part is not recorded as finished, so the rerun fetches it again.
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), 3), 0);

  env.ClearFaults();
  r = env.Run({"mox", "cp", "--disable-bar", "mox:/bkt/obj", "out/"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(SameFile(env.Path("out/obj"), source));
}

// One cut answer costs one more attempt at that part, not the transfer.
TEST_F(LargeTransfer, ACutPartIsTriedAgain) {
  // 104857601 bytes is just over 100 MiB, so the download goes in ranges.
  const std::string source = Seed("obj", 104857601, 21);
  env.SetExtraDefaults("MultiUploadThreadNum = 1\n");
  env.ClearLog();
  // One answer is cut off mid-body and a later one ends short but cleanly; each costs the part one
  // more attempt.
  env.AddFault(R"({"method":"GET","keyPrefix":"obj","nth":4,"action":"truncate","truncateAfter":1000})");
  env.AddFault(R"({"method":"GET","keyPrefix":"obj","nth":7,"action":"shortBody","truncateAfter":1000})");
  auto r = env.Run({"mox", "cp", "--disable-bar", "mox:/bkt/obj", "out/"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(SameFile(env.Path("out/obj"), source));
  EXPECT_TRUE(Records().empty());

  env.ClearFaults();
  env.ClearLog();
  // The second part copy is cut after 5 bytes of its answer.
  env.AddFault(R"({"method":"PUT","bucket":"dst","query":["partNumber"],"nth":2,"action":"truncate",)"
               R"("truncateAfter":5})");
  r = env.Run({"mox", "cp", "--disable-bar", "mox:/bkt/obj", "mox:/dst/obj"});
  EXPECT_EQ(r.status, 0) << r.out;
  // Three part copies plus one repeated attempt give 4 part PUTs.
  EXPECT_EQ(Count("PUT", "partNumber"), 4);
  EXPECT_EQ(env.GetObject("dst", "obj"), ReadFile(source));

  env.ClearFaults();
  // Every part copy is cut, so the first part fails on all its attempts.
  env.AddFault(R"({"method":"PUT","bucket":"dst","query":["partNumber"],"action":"truncate","truncateAfter":5})");
  r = env.Run({"mox", "cp", "--disable-bar", "mox:/bkt/obj", "mox:/dst/obj2"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("of the copy of mox:/bkt/obj to mox:/dst/obj2 failed after 4 attempts"), std::string::npos)
      << r.out;
  // No object is created at the destination of a copy that failed.
  EXPECT_FALSE(env.HasObject("dst", "obj2"));
}

TEST_F(LargeTransfer, AVanishedObjectDropsTheRecord) {
  Seed("obj", 104857600, 17);
  env.SetExtraDefaults("MultiUploadThreadNum = 1\n");
  // The third part and the one more attempt the client gives it.
  for (int nth : {5, 6}) {
    // One thread, so after the two fingerprint reads and parts 1 and 2, GETs 5 and 6 are part 3's
    // two attempts.
    env.AddFault(R"({"method":"GET","keyPrefix":"obj","nth":)" + std::to_string(nth) +
                 R"(,"action":"error","status":404,"code":"NoSuchKey","message":"gone"})");
  }
  auto r = env.Run({"mox", "cp", "--disable-bar", "mox:/bkt/obj", "out/"});
  EXPECT_EQ(r.status, 1);
  // Output begins with the service's message for the missing key.
  EXPECT_TRUE(r.out.starts_with("\nError: gone\n")) << r.out;
  // The object is gone, so the record is deleted instead of being kept for a resume that cannot
  // succeed.
  EXPECT_TRUE(Records().empty());
  // Any entry left in out/, including a temporary file, fails the test.
  for (const auto& e : fs::directory_iterator(env.Path("out"))) ADD_FAILURE() << "left behind: " << e.path();
}

TEST_F(LargeTransfer, ACrcMismatchLeavesNoFile) {
  Seed("small", 3 * kMiB, 18);
  Seed("obj", 104857600, 19);
  // Every GET of the small object reports a CRC-32 that does not match its bytes.
  env.AddFault(R"({"method":"GET","keyPrefix":"small","action":"wrongCrc"})");
  auto r = env.Run({"mox", "cp", "--disable-bar", "mox:/bkt/small", "out/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("mox:/bkt/small"), std::string::npos) << r.out;
  // A mismatched download must not be left at the target path.
  EXPECT_FALSE(fs::exists(env.Path("out/small")));

  // A store that lost the object's bytes: every answer names the wrong CRC-32.
  env.AddFault(R"({"keyPrefix":"obj","action":"wrongCrc"})");
  r = env.Run({"mox", "cp", "--disable-bar", "mox:/bkt/obj", "out/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("mox:/bkt/obj"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(env.Path("out/obj")));
  // A CRC failure on a ranged download removes the record as well as the partial data.
  EXPECT_TRUE(Records().empty());
  for (const auto& e : fs::directory_iterator(env.Path("out"))) ADD_FAILURE() << "left behind: " << e.path();
}

// ---------------------------------------------------------------- a second process, a changed source

TEST_F(LargeTransfer, ASecondDownloadToTheSamePathIsRefused) {
  const std::string source = Seed("obj", 104857600, 22);
  const std::string small = Seed("small", 3 * kMiB, 23);
  env.SetExtraDefaults("MultiUploadThreadNum = 1\n");
  env.ClearLog();
  // Slows every GET of the object so the first process is still downloading when the second one
  // starts.
  env.AddFault(R"({"method":"GET","bucket":"bkt","keyPrefix":"obj","action":"delay","delayMs":400})");
  auto first = env.Start({"mox", "cp", "--disable-bar", "mox:/bkt/obj", "out/"});
  // Two part GETs mean the first process is well into the ranged download.
  ASSERT_TRUE(WaitUntil([&] { return PartGets("/bkt/obj") >= 2; }));
  auto second = env.Run({"mox", "cp", "--disable-bar", "-y", "mox:/bkt/obj", "out/"});
  EXPECT_EQ(second.status, 1) << second.out;
  // The second process is refused with a message naming the shared target path.
  EXPECT_NE(second.out.find("Another rirazo process is transferring to " + env.Path("out/obj")), std::string::npos)
      << second.out;
  auto r = first->Wait();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(SameFile(env.Path("out/obj"), source));
  // The first process finishes normally, unaffected by the refused attempt.
  EXPECT_TRUE(Records().empty());

  // One request: the lock is on the temporary file beside the target.
  env.ClearFaults();
  // Held: the data's GET, after the look at the first KiB.
  env.AddFault(R"({"method":"GET","bucket":"bkt","keyPrefix":"small","nth":2,"action":"delay","delayMs":3000})");
  // The small object is not fetched in ranges, but its temporary file still serves as the lock.
  first = env.Start({"mox", "cp", "--disable-bar", "mox:/bkt/small", "one/"});
  // Waits until the first process has created its temporary file, which is when the lock is held.
  ASSERT_TRUE(WaitUntil([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(env.Path("one"), ec)) {
      if (e.path().filename().string().starts_with("rirazo.temp.")) return true;
    }
    return false;
  }));
  second = env.Run({"mox", "cp", "--disable-bar", "-y", "mox:/bkt/small", "one/"});
  EXPECT_EQ(second.status, 1) << second.out;
  EXPECT_NE(second.out.find("Another rirazo process is transferring to " + env.Path("one/small")), std::string::npos)
      << second.out;
  r = first->Wait();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(SameFile(env.Path("one/small"), small));
  // Only the finished file remains in one/; no temporary or lock file is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(env.Path("one")), fs::directory_iterator()), 1);
}

// Overwrites size bytes at offset with other bytes, keeping the file's length.
void Scribble(const std::string& path, int64_t offset, int64_t size) {
  // Opening for both reading and writing keeps the file's existing bytes and length; opening for
  // output alone would truncate it.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(offset);
  // A run of a fixed byte that differs from the generated content.
  const std::string junk(static_cast<size_t>(size), '\x5a');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

TEST_F(LargeTransfer, AFileChangedDuringItsUploadFails) {
  env.SetExtraDefaults("MultiUploadThreadNum = 1\n");
  MakeSeededFile(env.Path("big"), 33554433, 24);
  // Each part takes 1.5 seconds, leaving time to change the file between parts.
  env.AddFault(R"({"method":"PUT","query":["partNumber"],"action":"delay","delayMs":1500})");
  auto child = env.Start({"mox", "cp", "--disable-bar", "big", "mox:/bkt/big"});
  ASSERT_TRUE(WaitUntil([&] { return Count("PUT", "partNumber", 200) >= 1; }));
  // Overwrites the first MiB, which lies in part 1, already sent.
  Scribble(env.Path("big"), 0, kMiB);
  // A modification time in another second, as a later write would leave.
  fs::last_write_time(env.Path("big"), fs::last_write_time(env.Path("big")) + 2s);
  auto r = child->Wait();
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("the file " + env.Path("big") + " changed during its upload to mox:/bkt/big"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(env.HasObject("bkt", "big"));
  // The failed run deletes its record, so the next run cannot resume onto changed bytes.
  EXPECT_TRUE(Records().empty());

  env.ClearFaults();
  env.ClearLog();
  r = env.Run({"mox", "cp", "--disable-bar", "big", "mox:/bkt/big"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The rerun starts a new upload and sends the file as it is now.
  EXPECT_EQ(Count("POST", "uploads"), 1);
  EXPECT_EQ(env.GetObject("bkt", "big"), ReadFile(env.Path("big")));
}

// The record's fingerprint cannot see a change inside the file with its time
// put back; the ETags of the parts sent before (their MD5s) can, before the
// upload is completed, so the key is never replaced by a mix of versions.
TEST_F(LargeTransfer, AFileChangedBetweenRunsWithItsTimePutBackFailsThenStartsAfresh) {
  env.SetExtraDefaults("MultiUploadThreadNum = 1\n");
  MakeSeededFile(env.Path("big"), 33554433, 25);
  env.AddFault(R"({"method":"PUT","query":["partNumber"],"action":"delay","delayMs":700})");
  // Interrupts after two parts are answered, leaving a record that lists them.
  Interrupt(env, {"mox", "cp", "big", "mox:/bkt/big"}, [&] { return Count("PUT", "partNumber", 200) >= 2; });
  ASSERT_GE(RecordedParts().size(), 1u);
  const auto when = fs::last_write_time(env.Path("big"));
  Scribble(env.Path("big"), 0, kMiB);
  // With the old time restored and the size unchanged, the record's fingerprint still matches the
  // changed file.
  fs::last_write_time(env.Path("big"), when);

  env.ClearFaults();
  env.ClearLog();
  auto r = env.Run({"mox", "cp", "--disable-bar", "big", "mox:/bkt/big"});
  EXPECT_EQ(r.status, 1) << r.out;
  // The run picks up the recorded upload instead of starting a new one, then fails when part 1's
  // bytes do not match what was sent before.
  EXPECT_EQ(Count("POST", "uploads"), 0);
  EXPECT_NE(r.out.find("the file " + env.Path("big") +
                       " changed during its upload to mox:/bkt/big (its bytes differ from what an earlier run sent as part number 1)"),
            std::string::npos)
      << r.out;
  // The upload is never completed, so the key is not replaced with a mix of old and new bytes.
  EXPECT_EQ(Count("POST", "uploadId"), 0) << "not completed";
  EXPECT_FALSE(env.HasObject("bkt", "big"));
  EXPECT_TRUE(Records().empty());

  env.ClearLog();
  r = env.Run({"mox", "cp", "--disable-bar", "big", "mox:/bkt/big"});
  EXPECT_EQ(r.status, 0) << r.out;
  // After the record is dropped, the third run starts a new upload.
  EXPECT_EQ(Count("POST", "uploads"), 1);
  EXPECT_EQ(env.GetObject("bkt", "big"), ReadFile(env.Path("big")));
}

TEST_F(LargeTransfer, ACopySourceReplacedDuringTheCopyFails) {
  Seed("obj", 104857601, 26);
  const std::string other = Seed("other", 104857601, 27);
  env.SetExtraDefaults("MultiUploadThreadNum = 1\n");
  env.ClearLog();
  // Each part copy takes four seconds, leaving time to replace the source mid-copy.
  env.AddFault(R"({"method":"PUT","bucket":"dst","query":["partNumber"],"action":"delay","delayMs":4000})");
  auto child = env.Start({"mox", "cp", "--disable-bar", "mox:/bkt/obj", "mox:/dst/obj"});
  ASSERT_TRUE(WaitUntil([&] { return Count("PUT", "partNumber", 200) >= 1; }));
  // Copies another object over the source key while the first copy is still running.
  auto replaced = env.Run({"mox", "cp", "--disable-bar", "mox:/bkt/other", "mox:/bkt/obj"});
  ASSERT_EQ(replaced.status, 0) << replaced.out;
  auto r = child->Wait();
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("the source mox:/bkt/obj changed during its copy to mox:/dst/obj"), std::string::npos)
      << r.out;
  EXPECT_FALSE(env.HasObject("dst", "obj"));
  EXPECT_TRUE(Records().empty());

  env.ClearFaults();
  r = env.Run({"mox", "cp", "--disable-bar", "mox:/bkt/obj", "mox:/dst/obj"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The rerun copies the source as it is now, which is the other object's bytes.
  EXPECT_EQ(env.GetObject("dst", "obj"), ReadFile(other));
}

TEST_F(LargeTransfer, AShortBodyWithoutAStoredCrcFails) {
  Seed("small", 3 * kMiB, 28);
  // The emulator's admin endpoint changes the stored object so that it has no stored CRC-32 (per
  // the test's name).
  auto legacy = env.emulator().Admin("POST", "/legacy", R"({"bucket":"bkt","key":"small"})");
  ASSERT_EQ(legacy.status, 200) << legacy.body;
  // The data's GET, after the look at the first KiB.
  env.AddFault(R"({"method":"GET","keyPrefix":"small","nth":2,"action":"shortBody","truncateAfter":1000})");
  auto r = env.Run({"mox", "cp", "--disable-bar", "mox:/bkt/small", "out/"});
  EXPECT_EQ(r.status, 1) << r.out;
  // Without a stored CRC, the length check still catches the short body: 1000 of 3145728 bytes.
  EXPECT_NE(r.out.find("the body of mox:/bkt/small is short: got 1000 bytes instead of 3145728"),
            std::string::npos)
      << r.out;
  for (const auto& e : fs::directory_iterator(env.Path("out"))) ADD_FAILURE() << "left behind: " << e.path();
}

std::string Gzip(const std::string& data) {
  z_stream z{};
  // Level 6 with windowBits 31 (15 plus 16) makes zlib write a gzip wrapper rather than a zlib
  // one.
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // Sized from deflateBound plus some slack so that a single Z_FINISH call can finish the whole
  // stream.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Trims the buffer to the bytes deflate actually wrote.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Stored bytes come down as stored, whatever their encoding, so their length
// and CRC-32 apply and a CRC-32 sync finds them equal.
TEST_F(LargeTransfer, AGzipEncodedObjectComesDownAsStored) {
  std::string text;
  // About 5 MiB of repetitive text, so the stored gzip bytes are far smaller than the text.
  for (int i = 0; text.size() < 5 * kMiB; ++i) text += "line " + std::to_string(i) + " of a compressible text\n";
  const std::string small = Gzip(text);
  // The stored bytes are the gzip data, tagged with gzip as their encoding.
  env.PutEncodedObject("bkt", "gz/small", small, "gzip");
  // 104861696 bytes, a multiple of 8, so the loop fills every byte; random data makes a large
  // object that goes over the ranged threshold.
  std::string big(static_cast<size_t>(104857600 + 4096), '\0');
  std::mt19937_64 random(29);
  for (size_t i = 0; i + 8 <= big.size(); i += 8) {
    const uint64_t word = random();
    std::memcpy(big.data() + i, &word, 8);
  }
  // The big object is tagged gzip although its bytes are not gzip data.
  env.PutEncodedObject("bkt", "gz/big", big, "gzip");

  auto r = env.Run({"mox", "cp", "--disable-bar", "mox:/bkt/gz/small", "out/"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The download must equal the stored, still-compressed bytes, not the decompressed text.
  EXPECT_TRUE(ReadFile(env.Path("out/small")) == small);
  r = env.Run({"mox", "cp", "--disable-bar", "mox:/bkt/gz/big", "out/"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(ReadFile(env.Path("out/big")) == big);
  // Frees about 100 MiB before the sync runs.
  big.clear();

  for (int run = 0; run < 2; ++run) {
    env.ClearLog();
    r = env.Run({"mox", "sync", "--sync-type", "only-crc32", "--yes", "mox:/bkt/gz/", "synced/"});
    EXPECT_EQ(r.status, 0) << r.out;
    int gets = 0;
    for (const auto& e : env.Log()) gets += e.method == "GET" && e.path == "/bkt/gz/small" ? 1 : 0;
    // The first sync downloads the small object once; on the second run the CRC-32s match and
    // nothing is fetched.
    EXPECT_EQ(gets, run == 0 ? 1 : 0) << "run " << run << "\n" << r.out;
  }
  EXPECT_TRUE(ReadFile(env.Path("synced/small")) == small);
}

TEST_F(LargeTransfer, ATemporaryFolderElsewhereWorksAndIsKeptAbsolute) {
  const std::string source = Seed("obj", 104857600, 30);
  env.SetExtraDefaults("MultiUploadThreadNum = 1\n");

  // A relative folder is kept absolute in the record: a rerun from another
  // folder resumes.
  fs::create_directories(env.Path("tmpd"));
  env.ClearLog();
  env.AddFault(R"({"method":"GET","bucket":"bkt","keyPrefix":"obj","action":"delay","delayMs":300})");
  // A relative temporary folder, and an interrupt after three part GETs.
  Interrupt(env, {"mox", "cp", "--download-tmp-path", "tmpd", "mox:/bkt/obj", "out/"},
            [&] { return PartGets("/bkt/obj") >= 3; });
  const auto recorded = RecordedParts();
  ASSERT_GE(recorded.size(), 1u);
  const auto record = nlohmann::json::parse(ReadFile(Records()[0]));
  // For a download, the record's uploadId field holds the path of the temporary file.
  std::string temp = record.at("uploadId").get<std::string>();
  // Under Wine the path is converted to its Linux form before the check.
  if (test::UnderWine()) temp = test::LinuxPathsOf(temp);
  // The relative tmpd has been made absolute under the test's folder.
  EXPECT_TRUE(temp.starts_with(env.Path("tmpd/rirazo.temp."))) << record;
  env.ClearFaults();
  env.ClearLog();
  fs::create_directories(env.Path("elsewhere"));
  RunOptions options;
  options.cwd = env.Path("elsewhere");
  // Run from another working folder with the same relative option, the client still finds the
  // record and resumes.
  auto r = env.RunWith({"mox", "cp", "--disable-bar", "--download-tmp-path", "tmpd", "mox:/bkt/obj",
                        env.Path("out") + "/"},
                       options);
  EXPECT_EQ(r.status, 0) << r.out;
  // Only the missing parts are fetched: 10 minus the number recorded.
  EXPECT_EQ(PartGets("/bkt/obj"), 10 - static_cast<int>(recorded.size()));
  EXPECT_TRUE(SameFile(env.Path("out/obj"), source));

  // Another file system: the finished file is copied beside the target, over
  // a longer file of that name that an earlier run left behind.
  struct stat home {}, shm {};
  // Skips unless /dev/shm exists and is on a different device than the home folder.
  if (::stat(env.home().c_str(), &home) != 0 || ::stat("/dev/shm", &shm) != 0 || home.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm to put the temporary folder on";
  }
  // mkdtemp replaces the XXXXXX with a unique suffix and creates the folder.
  char tmpl[] = "/dev/shm/rirazo-e2e-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string tmp = tmpl;
  env.ClearLog();
  env.AddFault(R"({"method":"GET","bucket":"bkt","keyPrefix":"obj","action":"delay","delayMs":300})");
  Interrupt(env, {"mox", "cp", "--download-tmp-path", tmp, "mox:/bkt/obj", "far/"},
            [&] { return PartGets("/bkt/obj") >= 2; });
  env.ClearFaults();
  ASSERT_EQ(Records().size(), 1u);
  const std::string tempPath = nlohmann::json::parse(ReadFile(Records()[0])).at("uploadId").get<std::string>();
  // Takes the temporary file's name from the record, splitting on either separator, and places a
  // file of that name in far/.
  const std::string leftOver = env.Path("far/" + tempPath.substr(tempPath.find_last_of("/\\") + 1));
  { std::ofstream(leftOver) << "an earlier run's copy"; }
  // The leftover becomes 200 MiB, twice the object, so any stale tail would show in the size
  // comparison.
  fs::resize_file(leftOver, 2 * 104857600);
  r = env.Run({"mox", "cp", "--disable-bar", "--download-tmp-path", tmp, "mox:/bkt/obj", "far/"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(SameFile(env.Path("far/obj"), source));
  // The temporary folder is emptied after the finished file is copied out.
  EXPECT_TRUE(fs::is_empty(tmp));
  // far/ holds only obj; the leftover of the temporary file's name is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(env.Path("far")), fs::directory_iterator()), 1);
  EXPECT_TRUE(Records().empty());
  // Removes the folder created under /dev/shm.
  fs::remove_all(tmp);
}

TEST_F(LargeTransfer, AHangUpKeepsTheRecord) {
  env.SetExtraDefaults("MultiUploadThreadNum = 1\n");
  MakeSeededFile(env.Path("big"), 33554433, 31);
  env.AddFault(R"({"method":"PUT","query":["partNumber"],"action":"delay","delayMs":700})");
  // SIGHUP instead of SIGINT, after two answered parts.
  auto r = Interrupt(env, {"mox", "cp", "big", "mox:/bkt/big"}, [&] { return Count("PUT", "partNumber", 200) >= 2; },
                     SIGHUP);
  EXPECT_EQ(r.status, 1) << r.out;
  auto recorded = RecordedParts();
  // The hang-up keeps both finished parts in the record.
  ASSERT_GE(recorded.size(), 2u);
  env.ClearFaults();
  env.ClearLog();
  r = env.Run({"mox", "cp", "--disable-bar", "big", "mox:/bkt/big"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The rerun sends only the remaining parts: 2 when 2 were recorded.
  EXPECT_EQ(Count("PUT", "partNumber"), 4 - static_cast<int>(recorded.size()));
  EXPECT_EQ(env.GetObject("bkt", "big"), ReadFile(env.Path("big")));
}

}  // namespace
}  // namespace rz::test
