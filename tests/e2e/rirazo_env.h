// End-to-end fixture: a mox-emulator with two regions ("bj" and "gz"), a
// temporary HOME whose configuration folder points rirazo at it, a way to run
// rirazo there, to seed buckets and objects, and to read the emulator's request
// log and set fault rules. Each instance is independent of every other.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/emulator.h"
#include "support/process.h"

namespace rz::test {

inline constexpr const char* kEnvAk = "AKIDE2E00001";
inline constexpr const char* kEnvSk = "E2ESECRET00001";

struct RirazoEnvOptions {
  bool autoSwitchDomain = true;
  // The configured (default) region; its endpoint is the Domain setting.
  std::string region = "bj";
  // More lines for the settings file's [Defaults] section ("Key = value\n").
  std::string extraDefaults{};
};

// One entry of the emulator's request log.
struct LogEntry {
  std::string endpoint;  // region name
  std::string method;
  std::string path;   // percent-decoded, "/bucket/key"
  std::string query;  // raw
  int status = 0;
  int64_t bytesIn = 0;
  int64_t bytesOut = 0;
  std::string range;  // Range header or copy-source range
};

class RirazoEnv {
 public:
  explicit RirazoEnv(RirazoEnvOptions options = {});

  Emulator& emulator() { return emulator_; }
  const std::string& home() const { return home_.path(); }
  // HOME/.go-zevcli
  std::string confFolder() const;
  std::string cacheFile() const { return confFolder() + "/bucket_endpoint_cache"; }

  // Rewrites the settings file (config) with the given switch.
  void WriteConfig(bool autoSwitchDomain);
  // Replaces the bucket endpoint cache with bucket -> region's endpoint, valid for an hour.
  void WriteCacheEntry(const std::string& bucket, const std::string& region);

  // Rewrites the settings file with these extra [Defaults] lines.
  void SetExtraDefaults(const std::string& lines);

  // rirazo with HOME set, the home folder as working directory and TZ=UTC.
  RunResult Run(const std::vector<std::string>& args, const std::string& stdinData = "");
  // The same, left running for tests that signal it while it works, with the
  // extra environment variables given.
  std::unique_ptr<Child> Start(const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& extraEnv = {});
  // HOME/name
  std::string Path(const std::string& name) const { return home_.Sub(name); }
  // As Run, with the caller's environment added (PATH for fake system tools)
  // and its working folder when one is given.
  RunResult RunWith(const std::vector<std::string>& args, RunOptions options);

  // Seeding through the admin endpoint and signed requests; each throws
  // std::runtime_error when the emulator refuses.
  void MakeBucket(const std::string& bucket, const std::string& region = "bj");
  void PutObject(const std::string& bucket, const std::string& key, const std::string& content);
  // count objects named prefix + zero-padded index, in key order.
  void PutObjects(const std::string& bucket, const std::string& prefix, int count, const std::string& content = "x");
  // As PutObject, stored with this Content-Encoding (the bytes as given).
  void PutEncodedObject(const std::string& bucket, const std::string& key, const std::string& content,
                        const std::string& contentEncoding);
  bool HasObject(const std::string& bucket, const std::string& key);
  // The object's content and storage class; throws when it cannot be read.
  std::string GetObject(const std::string& bucket, const std::string& key);
  std::string StorageClassOf(const std::string& bucket, const std::string& key);

  // Fault rule as JSON (see emulator/README.md); returns its id.
  int AddFault(const std::string& ruleJson);
  void ClearFaults();
  std::vector<LogEntry> Log();
  void ClearLog();
  // Entries of the log whose method is given and whose query contains queryPart.
  std::vector<LogEntry> LogOf(const std::string& method, const std::string& queryPart);

 private:
  RirazoEnvOptions options_;
  TempDir home_;
  Emulator emulator_;
};

// The lines of a sync's output: the operations' lines, which come in any
// order, sorted; the summary stays last.
std::vector<std::string> OperationLines(const std::string& out);

// A file whose every 8-byte word holds its own offset mixed with seed, so a
// byte written at the wrong place or missing never looks right.
void MakeSeededFile(const std::string& path, int64_t size, uint64_t seed);

// Every entry below root, links not followed: a file by its content, a link
// by its target, a folder by its name alone.
std::map<std::string, std::string> TreeSnapshot(const std::string& root);

// Polls done every 50 ms until it holds or limit has passed; its last answer.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60));

// Request-log predicates: a request that changes the store, a read of an object.
bool IsWrite(const LogEntry& e);
bool IsObjectGet(const LogEntry& e);
int Count(const std::vector<LogEntry>& log, bool (*pred)(const LogEntry&));

}  // namespace rz::test
