// The three multipart routines after a run that failed on one part: the
// restart flag, or a source that is not the one the record was made for,
// makes the next run start afresh instead of resuming, and what arrives is
// the source as it is now.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "transfer/transfers.h"
#include "transfer/memory_service.h"
#include "transfer/transfer_fixture.h"

namespace rz::transfer::test {
namespace {

constexpr int64_t k32MiB = 33554432;
constexpr int64_t k100MiB = 104857600;

class FreshStartFixture;

// One routine against in-memory services: its source, how it runs, the part
// requests it sends, and whether the destination holds the source.
struct Routine {
  const char* name;
  int64_t size;
  int parts;
  int failingPart;                 // fails on the first run; the parts before it are in
  const char* partOp;              // the request that moves a part
  std::function<void(FreshStartFixture&, uint64_t seed)> makeSource;
  std::function<Error(FreshStartFixture&, bool restart)> run;
  std::function<std::string(FreshStartFixture&)> record;  // the breakpoint record's path
  std::function<bool(FreshStartFixture&)> holdsSource;
  bool multipartUpload;            // the parts go into an upload on the service
};

enum class Change { Restart, NewContent, NewTime };

void PrintTo(const Routine& routine, std::ostream* os) { *os << routine.name; }
void PrintTo(Change change, std::ostream* os) { *os << static_cast<int>(change); }

class FreshStartFixture : public TransferFixture,
                          public ::testing::WithParamInterface<std::tuple<Routine, Change>> {
 protected:
  void SetUp() override {
    TransferFixture::SetUp();
    settings->partSizeMiB = 10;
    settings->threads = 1;  // the parts before the failing one are in when it fails
    std::filesystem::create_directories(dir.Sub("out"));
  }

  // The part number of every part request, from the service that takes them.
  std::multiset<int> PartsMoved(const Routine& routine) {
    std::multiset<int> parts;
    if (std::string(routine.partOp) == "GetObject") {
      for (const auto& c : src->PartRanges(routine.size)) parts.insert(static_cast<int>(c.first / (10 * MiB) + 1));
      return parts;
    }
    for (const auto& c : dst->Calls(routine.partOp)) parts.insert(c.part);
    return parts;
  }

 public:
  using TransferFixture::env;
  std::shared_ptr<MemoryService> src = std::make_shared<MemoryService>();
  std::shared_ptr<MemoryService> dst = src;  // a copy gives itself a second service
  int64_t mtime = MemoryService::kLastModified;
  std::string data;  // the source's bytes now
  std::string file() { return dir.Sub("big.bin"); }
  std::string target() { return dir.Sub("out/big.bin"); }
  int64_t Now() { return now.load(); }
};

const Routine kUpload{
    "Upload", k32MiB + 1, 4, 3, "UploadPart",
    [](FreshStartFixture& f, uint64_t seed) {
      f.data = Pattern(k32MiB + 1, seed);
      WriteFile(f.file(), f.data);
    },
    [](FreshStartFixture& f, bool restart) {
      return UploadObject(f.env, {f.src, f.file(), "b", "big.bin", "", {k32MiB + 1, f.mtime, f.Now()}, restart, "Uploading"});
    },
    [](FreshStartFixture& f) { return util::StringMd5(f.file() + "_mox:/b/big.bin"); },
    [](FreshStartFixture& f) { return f.src->Holds("b", "big.bin", f.data); },
    true};

const Routine kDownload{
    "Download", k100MiB, 10, 5, "GetObject",
    [](FreshStartFixture& f, uint64_t seed) {
      f.data = Pattern(k100MiB, seed);
      f.src->Put("b", "big.bin", f.data);
    },
    [](FreshStartFixture& f, bool restart) {
      return DownloadObject(f.env,
          {f.src, "b", "big.bin", f.target(), "", {k100MiB, f.mtime, f.Now()}, restart, "Downloading"});
    },
    [](FreshStartFixture& f) { return util::StringMd5("mox:/b/big.bin_" + f.target()); },
    [](FreshStartFixture& f) { return ReadFile(f.target()) == f.data; },
    false};

const Routine kCopy{
    "Copy", k100MiB + 1, 3, 3, "UploadPartCopy",
    [](FreshStartFixture& f, uint64_t seed) {
      if (f.dst == f.src) f.dst = std::make_shared<MemoryService>();
      f.data = Pattern(k100MiB + 1, seed);
      auto shared = std::make_shared<const std::string>(f.data);
      f.src->Put("sb", "src.bin", shared);
      f.dst->Put("sb", "src.bin", shared);  // part copies on the destination read it there
    },
    [](FreshStartFixture& f, bool restart) {
      return CopyObject(f.env, {f.src, f.dst, "sb", "src.bin", "db", "dst.bin", "", {k100MiB + 1, f.mtime, f.Now()}, restart,
                         "Copying"});
    },
    [](FreshStartFixture&) { return util::StringMd5("mox:/sb/src.bin_mox:/db/dst.bin"); },
    [](FreshStartFixture& f) { return f.dst->Holds("db", "dst.bin", f.data); },
    true};

std::string RowName(const ::testing::TestParamInfo<std::tuple<Routine, Change>>& info) {
  static const char* const kChanges[] = {"Restart", "NewContent", "NewTime"};
  return std::string(std::get<0>(info.param).name) + kChanges[static_cast<int>(std::get<1>(info.param))];
}

TEST_P(FreshStartFixture, StartsAfreshAndDeliversTheSourceAsItIsNow) {
  const auto& [routine, change] = GetParam();
  routine.makeSource(*this, 1);
  const int failing = routine.failingPart;
  const std::string op = routine.partOp;
  const int64_t size = routine.size;
  dst->fault = [&](const Call& c) {
    Fault f;
    const bool isPart = c.op == op && (op == "GetObject" ? c.first == (failing - 1) * 10 * MiB &&
                                                                c.last - c.first + 1 == std::min(10 * MiB, size - c.first)
                                                          : c.part == failing);
    if (isPart) f.error = Error::Message("down");
    return f;
  };
  ASSERT_TRUE(routine.run(*this, false));
  const std::string record = dir.Sub("multiupload_infos/ak/" + routine.record(*this));
  ASSERT_TRUE(Exists(record));
  ASSERT_EQ(ReadRecord(record).CompltePartList.size(), static_cast<size_t>(failing - 1));

  dst->fault = nullptr;
  src->ClearCalls();
  dst->ClearCalls();
  bool restart = false;
  switch (change) {
    case Change::Restart:
      restart = true;
      break;
    case Change::NewContent:  // same size and time
      routine.makeSource(*this, 2);
      break;
    case Change::NewTime:
      mtime += 1;
      break;
  }
  ASSERT_FALSE(routine.run(*this, restart));

  std::multiset<int> all;
  for (int n = 1; n <= routine.parts; ++n) all.insert(n);
  EXPECT_EQ(PartsMoved(routine), all) << "every part once; nothing is taken from the earlier run";
  if (routine.multipartUpload) {
    EXPECT_EQ(dst->Calls("InitiateMultipartUpload").size(), 1u);
    for (const auto& c : dst->Calls(op)) EXPECT_EQ(c.uploadId, "upload-2") << c.part;
  }
  EXPECT_TRUE(routine.holdsSource(*this));
  EXPECT_TRUE(RecordFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, FreshStartFixture,
                         ::testing::Combine(::testing::Values(kUpload, kDownload, kCopy),
                                            ::testing::Values(Change::Restart, Change::NewContent, Change::NewTime)),
                         RowName);

}  // namespace
}  // namespace rz::transfer::test
