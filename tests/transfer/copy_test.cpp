// CopyObject against in-memory services: the one-request limit, the
// source ranges of the part copies, resume into the stored upload, restart,
// which client each request goes to, and the handler's fresh start of a copy
// the service lost.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>

#include "transfer/handler.h"
#include "transfer/memory_service.h"
#include "transfer/transfer_fixture.h"

namespace rz::transfer::test {
namespace {

constexpr int64_t k100MiB = 104857600;

const std::string& Source() {
  static const std::string* data = new std::string(Pattern(k100MiB + 1, 7));
  return *data;
}

class CopyTest : public TransferFixture {
 protected:
  void SetUp() override {
    TransferFixture::SetUp();
    settings->threads = 4;
  }
  // Both services know the source, so part copies on the destination can read it.
  void PutSource(int64_t size) {
    auto data = std::make_shared<const std::string>(Source().substr(0, static_cast<size_t>(size)));
    src->Put("sb", "src.bin", data);
    dst->Put("sb", "src.bin", data);
  }
  Error Copy(int64_t size, bool restart = false) {
    return CopyObject(env, {src, dst, "sb", "src.bin", "db", "dst.bin", "", {size, MemoryService::kLastModified, now.load()},
                       restart, "Copying"});
  }
  std::string Record() { return RecordPath("mox:/sb/src.bin", "mox:/db/dst.bin"); }
  bool Copied(int64_t size) {
    return dst->Holds("db", "dst.bin", std::string_view(Source()).substr(0, static_cast<size_t>(size)));
  }
  std::set<int> PartsCopied() {
    std::set<int> parts;
    for (const auto& c : dst->Calls("UploadPartCopy")) parts.insert(c.part);
    return parts;
  }

  std::shared_ptr<MemoryService> src = std::make_shared<MemoryService>();
  std::shared_ptr<MemoryService> dst = std::make_shared<MemoryService>();
};

TEST_F(CopyTest, BelowOneHundredMiBIsOneRequest) {
  PutSource(k100MiB - 1);
  ASSERT_FALSE(Copy(k100MiB - 1));
  EXPECT_EQ(dst->Calls("CopyObject").size(), 1u);
  EXPECT_TRUE(dst->Calls("InitiateMultipartUpload").empty());
  EXPECT_TRUE(Copied(k100MiB - 1));
}

TEST_F(CopyTest, OneHundredMiBHandedInIsCopiedInParts) {
  PutSource(k100MiB);
  ASSERT_FALSE(Copy(k100MiB));
  EXPECT_EQ(PartsCopied(), (std::set<int>{1, 2}));
  EXPECT_TRUE(Copied(k100MiB));
}

TEST_F(CopyTest, ThreePartsWithTheirSourceRanges) {
  PutSource(k100MiB + 1);
  ASSERT_FALSE(Copy(k100MiB + 1));
  std::map<int, std::pair<int64_t, int64_t>> ranges;
  for (const auto& c : dst->Calls("UploadPartCopy")) ranges[c.part] = {c.first, c.last};
  EXPECT_EQ(ranges, (std::map<int, std::pair<int64_t, int64_t>>{
                        {1, {0, 52428799}}, {2, {52428800, 104857599}}, {3, {104857600, 104857600}}}));
  EXPECT_TRUE(Copied(k100MiB + 1));
  EXPECT_TRUE(RecordFiles().empty());
  const std::string full = "\rCopying |####| 4/4";
  EXPECT_TRUE(console().ends_with(full + full + "\n")) << console();
}

// The service lost the copy's upload as a whole: the handler starts it afresh
// once, under its own caption; a second loss is the error.
TEST_F(CopyTest, TheHandlerStartsALostCopyAfreshOnce) {
  PutSource(k100MiB + 1);
  transfer::cliHandler handler{env};
  for (int losses : {1, 2}) {
    SCOPED_TRACE(losses);
    const std::string key = "dst" + std::to_string(losses) + ".bin";
    std::atomic<int> lost{0};
    dst->fault = [&](const Call& c) {
      Fault f;
      if (c.op == "UploadPartCopy" && c.part == 1 && lost.fetch_add(1) < losses) {
        f.error = Error::Service("NoSuchUpload", "no such upload", "rid", 404);
      }
      return f;
    };
    const size_t initiated = dst->Calls("InitiateMultipartUpload").size();
    const size_t before = console().size();
    Error err = handler.Copy(
        {src, dst, "sb", "src.bin", "db", key, "", {k100MiB + 1, MemoryService::kLastModified, now.load()}, false});
    EXPECT_EQ(dst->Calls("InitiateMultipartUpload").size(), initiated + 2);
    if (losses == 1) {
      ASSERT_FALSE(err) << err.text();
      // The bar is drawn once there is progress: the second start's, finished.
      EXPECT_NE(console().find("Retry Copying |", before), std::string::npos) << console().substr(before);
      EXPECT_TRUE(dst->Holds("db", key, std::string_view(Source()).substr(0, k100MiB + 1)));
    } else {
      EXPECT_EQ(err.code(), "NoSuchUpload");
      EXPECT_FALSE(dst->Data("db", key));
    }
  }
  dst->fault = nullptr;
}

TEST_F(CopyTest, ReadsGoToTheSourceClientAndWritesToTheDestination) {
  PutSource(k100MiB + 1);
  ASSERT_FALSE(CopyObject(env, {src, dst, "sb", "src.bin", "db", "dst.bin", "", {1, 1, now.load() - 61}, false, "Copying"}));
  std::set<std::string> srcOps, dstOps;
  for (const auto& c : src->Calls()) srcOps.insert(c.op);
  for (const auto& c : dst->Calls()) dstOps.insert(c.op);
  EXPECT_EQ(srcOps, (std::set<std::string>{"GetObjectMeta", "GetObject"}));
  // The finished copy's metadata is read where it lives, for its CRC-32.
  EXPECT_EQ(dstOps, (std::set<std::string>{"InitiateMultipartUpload", "UploadPartCopy", "Complete", "GetObjectMeta"}));
  EXPECT_TRUE(Copied(k100MiB + 1));
}

TEST_F(CopyTest, ASecondRunCopiesOnlyTheMissingPartsIntoTheSameUpload) {
  settings->threads = 1;  // the first part is in before the second fails
  PutSource(k100MiB + 1);
  dst->fault = [](const Call& c) {
    Fault f;
    if (c.op == "UploadPartCopy" && c.part == 2) f.error = Error::Service("InternalError", "no", "rid", 500);
    return f;
  };
  EXPECT_EQ(Copy(k100MiB + 1).code(), "InternalError");
  EXPECT_EQ(dst->InFlight(), 0);
  const BreakPointRecord record = ReadRecord(Record());
  EXPECT_EQ(record.PartSize, 52428800);
  std::set<int> done;
  for (const auto& p : record.CompltePartList) done.insert(static_cast<int>(p.PartNumberId));
  EXPECT_EQ(done, (std::set<int>{1}));

  settings->threads = 4;
  dst->fault = nullptr;
  dst->ClearCalls();
  ASSERT_FALSE(Copy(k100MiB + 1));
  EXPECT_TRUE(dst->Calls("InitiateMultipartUpload").empty());
  EXPECT_EQ(PartsCopied(), (std::set<int>{2, 3}));
  for (const auto& c : dst->Calls("UploadPartCopy")) EXPECT_EQ(c.uploadId, record.UploadId);
  EXPECT_TRUE(Copied(k100MiB + 1));
  EXPECT_TRUE(RecordFiles().empty());
}

// A copy broken off after its first part, its source then replaced by a
// version of the same size whose fingerprint ranges and time are the same:
// the rerun must not splice the old first part to the new rest. So must a
// record written before records kept the source's version.
TEST_F(CopyTest, AResumedCopyStartsAfreshFromAnotherSourceVersion) {
  struct Case {
    const char* name;
    bool replaceSource;
    bool recordWithoutVersion;
  };
  for (const Case& c : {Case{"source replaced", true, false}, Case{"record without the source version", false, true},
                        Case{"source replaced, old record", true, true}}) {
    SCOPED_TRACE(c.name);
    src = std::make_shared<MemoryService>();
    dst = std::make_shared<MemoryService>();
    settings->threads = 1;
    PutSource(k100MiB + 1);
    dst->fault = [](const Call& call) {
      Fault f;
      if (call.op == "UploadPartCopy" && call.part == 2) f.error = Error::Service("InternalError", "no", "rid", 500);
      return f;
    };
    ASSERT_EQ(Copy(k100MiB + 1).code(), "InternalError");
    if (c.recordWithoutVersion) {
      BreakPointRecord record = ReadRecord(Record());
      ASSERT_FALSE(record.SourceETag.empty());
      record.SourceETag.clear();
      WriteFile(Record(), EncodeBreakPointRecord(record));
    }
    std::string current = Source();
    if (c.replaceSource) {
      current[1000000] = static_cast<char>(~current[1000000]);  // inside the first part, outside the fingerprint
      auto data = std::make_shared<const std::string>(current);
      src->Put("sb", "src.bin", data);
      dst->Put("sb", "src.bin", data);
    }
    dst->fault = nullptr;
    dst->ClearCalls();
    ASSERT_FALSE(Copy(k100MiB + 1));
    EXPECT_TRUE(dst->Holds("db", "dst.bin", current)) << "no splice of two versions";
    EXPECT_EQ(PartsCopied(), (std::set<int>{1, 2, 3}));
    EXPECT_EQ(dst->Calls("InitiateMultipartUpload").size(), 1u) << "a new upload";
    EXPECT_TRUE(RecordFiles().empty());
  }
}

// Replaced while its parts are copied: the parts still to come name the
// version the copy began with, the service refuses them, and the record goes
// so that the next run copies the current version whole.
TEST_F(CopyTest, ASourceReplacedDuringTheCopyStopsItAndTheRerunStartsAfresh) {
  settings->threads = 1;
  PutSource(k100MiB + 1);
  std::string current = Source();
  current[60000000] = static_cast<char>(~current[60000000]);
  auto replaced = std::make_shared<const std::string>(current);
  dst->fault = [&](const Call& call) {
    if (call.op == "UploadPartCopy" && call.part == 2) {
      src->Put("sb", "src.bin", replaced);
      dst->Put("sb", "src.bin", replaced);
    }
    return Fault{};
  };
  EXPECT_EQ(Copy(k100MiB + 1).text(),
            "the source mox:/sb/src.bin changed during its copy to mox:/db/dst.bin; copy it again");
  EXPECT_FALSE(dst->Data("db", "dst.bin"));
  dst->fault = nullptr;
  dst->ClearCalls();
  ASSERT_FALSE(Copy(k100MiB + 1));
  EXPECT_TRUE(dst->Holds("db", "dst.bin", current));
  EXPECT_EQ(PartsCopied(), (std::set<int>{1, 2, 3}));
}

// The copy's CRC-32 must be the source's; without one on the source there is
// nothing to compare, and the copy stands unverified.
TEST_F(CopyTest, TheCopysCrcIsComparedWithTheSources) {
  struct Case {
    const char* name;
    std::optional<uint32_t> sourceCrc;  // as the source's metadata names it; nullopt: none
    const char* error;                  // "": success
  };
  const uint32_t real = digest::Crc32(Source());
  for (const Case& c : {Case{"equal", real, ""}, Case{"none on the source", std::nullopt, ""},
                        Case{"different", real ^ 1u,
                             "the object at mox:/db/dst.bin is not a copy of mox:/sb/src.bin: its crc32 is "}}) {
    SCOPED_TRACE(c.name);
    src = std::make_shared<MemoryService>();
    dst = std::make_shared<MemoryService>();
    PutSource(k100MiB + 1);
    src->SetCrc("sb", "src.bin", c.sourceCrc);
    Error err = Copy(k100MiB + 1, true);
    if (*c.error == '\0') {
      EXPECT_FALSE(err) << err.text();
    } else {
      EXPECT_TRUE(err.text().starts_with(c.error)) << err.text();
      EXPECT_NE(err.text().find(std::to_string(real)), std::string::npos) << err.text();
    }
  }
}

TEST_F(CopyTest, AnEmptyEtagIsAnError) {
  PutSource(k100MiB + 1);
  dst->fault = [](const Call& c) {
    Fault f;
    if (c.op == "UploadPartCopy" && c.part == 3) f.etag = "";
    return f;
  };
  EXPECT_EQ(Copy(k100MiB + 1).text(), "get a empy etag when copy part 3");
}

TEST_F(CopyTest, AMissingThreadSettingIsReported) {
  PutSource(k100MiB + 1);
  settings->knowsThreads = false;
  EXPECT_EQ(Copy(k100MiB + 1).text(), "There is no info about multi upload thread Num found!");
}

}  // namespace
}  // namespace rz::transfer::test
