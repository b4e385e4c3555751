// The setting of every transfer test: a temporary folder for breakpoint
// records and files, a fixed clock, settings the test chooses, the console
// captured, and fast generated contents.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "conf/server.h"
#include "console/output.h"
#include "support/process.h"
#include "transfer/breakpoint_record.h"
#include "transfer/environment.h"
#include "util/md5.h"

namespace rz::transfer::test {

inline constexpr int64_t MiB = 1048576;

// Values sit in atomics so a test can change them while transfer workers read them. Turning off
// knowsPartSize or knowsThreads makes that answer unknown, which the transfers report as a missing
// setting. Domain, region and the other getters return a default Answer.
class FakeSettings final : public conf::ServerConfigProviderInterface {
 public:
  std::atomic<int64_t> partSizeMiB{10};
  std::atomic<int64_t> threads{4};
  std::atomic<int64_t> expirationDays{7};
  std::atomic<bool> knowsPartSize{true};
  std::atomic<bool> knowsThreads{true};

  conf::Answer<int64_t> GetBreakpointFileExpiration() const override { return {expirationDays.load(), true}; }
  conf::Answer<std::string> GetDomain() const override { return {}; }
  conf::Answer<std::string> GetDomainByRegion(const std::string&) const override { return {}; }
  conf::Answer<int64_t> GetMultiUploadPartSize() const override { return {partSizeMiB.load(), knowsPartSize.load()}; }
  conf::Answer<int64_t> GetMultiUploadThreadNum() const override { return {threads.load(), knowsThreads.load()}; }
  conf::Answer<std::string> GetRegion() const override { return {}; }
  conf::Answer<int64_t> GetSyncProcessingNum() const override { return {}; }
  conf::Answer<bool> GetUseAutoSwitchDomain() const override { return {}; }
  conf::Answer<bool> GetUseHttpsProtocol() const override { return {}; }
};

// size bytes of a fixed pseudo-random sequence starting at offset (the same
// offset always gives the same bytes), so parts differ from one another.
inline std::string Pattern(int64_t size, uint64_t seed = 1) {
  std::string out(static_cast<size_t>(size), '\0');
  // The odd multiplier keeps the xorshift state nonzero for every seed but the largest; an
  // all-zero state would only ever yield zeros.
  uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  size_t i = 0;
  for (; i + 8 <= out.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + i, &x, 8);
  }
  // Bytes past the last whole 8 come from their index. For size 10, bytes 8 and 9 are 8*31+seed
  // and 9*31+seed, cut to a char.
  for (; i < out.size(); ++i) out[i] = static_cast<char>(i * 31 + seed);
  return out;
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

class TransferFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(recordFolder());
    // Keeps the writer that was set before, to restore it in TearDown. Appends under the mutex
    // because transfer workers may write to the console from several threads.
    previousWriter_ = console::SetConsoleWriter([this](std::string_view text) {
      std::lock_guard lock(consoleMu_);
      console_.append(text);
    });
  }
  void TearDown() override {
    // Restoring the earlier writer stops later tests from writing into this fixture's buffer once
    // it is destroyed.
    console::SetConsoleWriter(std::move(previousWriter_));
  }

  std::string recordFolder() const { return dir.Sub("multiupload_infos/ak"); }
  std::string RecordPath(const std::string& src, const std::string& dst) const {
    // The name is the MD5 of source, underscore and destination, so the same pair always maps to
    // the same file; that is how a second run finds the first run's record.
    return dir.Sub("multiupload_infos/ak/" + util::StringMd5(src + "_" + dst));
  }
  // Every file name in the record folder.
  std::vector<std::string> RecordFiles() const {
    std::vector<std::string> names;
    // The names come in directory order, unsorted.
    for (const auto& e : std::filesystem::directory_iterator(recordFolder())) names.push_back(e.path().filename().string());
    return names;
  }
  BreakPointRecord ReadRecord(const std::string& path) const {
    auto r = DecodeBreakPointRecord(ReadFile(path));
    // A record that does not decode fails the test and yields a default record, so the test can go
    // on.
    EXPECT_TRUE(r.has_value()) << path;
    return r.value_or(BreakPointRecord{});
  }
  std::string console() {
    std::lock_guard lock(consoleMu_);
    return console_;
  }

  rz::test::TempDir dir;
  std::atomic<int64_t> now{1700000000};
  std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
  // Where the records go; a test may point it elsewhere meanwhile.
  std::function<std::string()> recordsAt = [this] { return recordFolder(); };
  // The transfers' clock, records and settings: the fixture's, read at each use.
  Environment env = [this] {
    Environment e;
    // Copies of env keep pointing at this fixture through the captured this, so they must not be
    // used after the test object is gone.
    e.now = [this] { return now.load(); };
    e.breakpointFolder = [this] { return recordsAt(); };
    // Reads the settings member at each call, so a test that assigns a new FakeSettings is seen by
    // every holder of env.
    e.settings = [this] { return std::static_pointer_cast<const conf::ServerConfigProviderInterface>(settings); };
    return e;
  }();

 private:
  console::ConsoleWriter previousWriter_;
  std::mutex consoleMu_;
  std::string console_;
};

}  // namespace rz::transfer::test
