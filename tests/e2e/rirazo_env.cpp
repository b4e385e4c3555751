/*
 * Provides a ready rirazo setup for end-to-end tests: an emulator with regions bj and gz and one
 * key, plus a config folder under a temporary home that points at it. The constructor writes
 * credentials and then config before any run. WriteConfig always rewrites the whole config from
 * options_, so SetExtraDefaults and WriteConfig keep each other's settings. Runs of the rirazo
 * binary get home as cwd and TZ=UTC. Objects are seeded and inspected through SDK clients aimed at
 * the bucket's own region, while buckets, faults and the request log go through the emulator's
 * admin API. Free helpers cover ordering output lines, making reproducible files, snapshotting
 * trees, polling and counting log entries.
 */
#include "e2e/rirazo_env.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "sdk/core/body.h"
#include "sdk/mox/api.h"
#include "sdk/mox/client.h"

namespace rz::test {

namespace {

// A client with the environment's keys at one region's endpoint. SDK errors become exceptions, so
// every helper built on it fails the test loudly.
std::shared_ptr<sdk::mox::Client> ClientFor(Emulator& emulator, const std::string& region) {
  auto client = sdk::mox::NewClient(kEnvAk, kEnvSk, emulator.Endpoint(region));
  if (!client) throw std::runtime_error(client.error().text());
  return *client;
}

// Any endpoint serves the bucket's own region only; ask where it lives.
std::shared_ptr<sdk::mox::Client> ClientForBucket(Emulator& emulator, const std::string& bucket) {
  // Asks the bj endpoint for the bucket's location, then builds a second client for that region.
  // Nothing is cached, so every helper call makes a fresh location request.
  auto region = ClientFor(emulator, "bj")->GetBucketLocation(bucket);
  if (!region) throw std::runtime_error(region.error().text());
  return ClientFor(emulator, *region);
}

// The single key here is the pair that the constructor writes into credentials, so rirazo and the
// SDK helpers act as the same owner.
EmulatorOptions TwoRegions() {
  EmulatorOptions options;
  options.regions = {"bj", "gz"};
  options.keys = {{kEnvAk, kEnvSk}};
  return options;
}

}  // namespace

RirazoEnv::RirazoEnv(RirazoEnvOptions options)
    : options_(std::move(options)), emulator_(TwoRegions()) {
  // The folder must exist before the two WriteFile calls. Credentials are written once, while
  // config is rewritten later by WriteConfig.
  std::filesystem::create_directories(confFolder());
  WriteFile(confFolder() + "/credentials", std::string("[Defaults]\nAk = ") + kEnvAk + "\nSk = " + kEnvSk + "\n");
  WriteConfig(options_.autoSwitchDomain);
}

std::string RirazoEnv::confFolder() const { return home_.Sub(".go-zevcli"); }

// The flag is stored so SetExtraDefaults can rewrite with the current setting. For example, region
// "gz" with autoSwitch false gives Domain set to gz's address and AutoSwitchDomain = no.
// extraDefaults is appended verbatim inside Defaults, followed by Domains sections for both
// regions.
void RirazoEnv::WriteConfig(bool autoSwitchDomain) {
  options_.autoSwitchDomain = autoSwitchDomain;
  std::string config = "[Defaults]\nDomain = " + emulator_.HostPort(options_.region) + "\nRegion = " +
                       options_.region + "\nAutoSwitchDomain = " + (autoSwitchDomain ? "yes" : "no") +
                       "\nHttps = no\n" + options_.extraDefaults + "\n";
  for (const std::string region : {"bj", "gz"}) {
    config += "[Domains \"" + region + "\"]\nEndpoint = " + emulator_.HostPort(region) + "\n\n";
  }
  WriteFile(confFolder() + "/config", config);
}

// Replaces the whole cache file with one entry, whose expiry is one hour from now. At time 1000
// the entry reads Endpoint = host:port|4600.
void RirazoEnv::WriteCacheEntry(const std::string& bucket, const std::string& region) {
  int64_t expiry = static_cast<int64_t>(std::time(nullptr)) + 3600;
  WriteFile(cacheFile(), "[Buckets \"" + bucket + "\"]\nEndpoint = " + emulator_.HostPort(region) + "|" +
                             std::to_string(expiry) + "\n");
}

void RirazoEnv::SetExtraDefaults(const std::string& lines) {
  options_.extraDefaults = lines;
  WriteConfig(options_.autoSwitchDomain);
}

// Only stdin is set here; RunWith fills in cwd and the time zone.
RunResult RirazoEnv::Run(const std::vector<std::string>& args, const std::string& stdinData) {
  RunOptions options;
  options.stdin_data = stdinData;
  return RunWith(args, std::move(options));
}

RunResult RirazoEnv::RunWith(const std::vector<std::string>& args, RunOptions options) {
  // An empty cwd means home, so relative paths in args resolve there.
  if (options.cwd.empty()) options.cwd = home();
  // Listings print local time; a fixed zone keeps expectations exact.
  options.env.emplace(options.env.begin(), "TZ", "UTC");
  return RunRirazo(home(), args, options);
}

// Starts rirazo without waiting for it. Unlike RunWith it sets HOME itself, and extraEnv comes
// after HOME and TZ.
std::unique_ptr<Child> RirazoEnv::Start(const std::vector<std::string>& args,
                                        const std::vector<std::pair<std::string, std::string>>& extraEnv) {
  RunOptions options;
  options.cwd = home();
  options.env.emplace_back("HOME", home());
  options.env.emplace_back("TZ", "UTC");
  options.env.insert(options.env.end(), extraEnv.begin(), extraEnv.end());
  return std::make_unique<Child>(RirazoProgram(), args, options);
}

// The bucket is owned by kEnvAk; any status but 200 throws with the admin answer's body.
void RirazoEnv::MakeBucket(const std::string& bucket, const std::string& region) {
  nlohmann::json body = {{"name", bucket}, {"region", region}, {"owner", kEnvAk}};
  auto answer = emulator_.Admin("POST", "/buckets", body.dump());
  if (answer.status != 200) throw std::runtime_error("admin POST /buckets: " + answer.body);
}

void RirazoEnv::PutObject(const std::string& bucket, const std::string& key, const std::string& content) {
  auto client = ClientForBucket(emulator_, bucket);
  auto body = sdk::core::NewBodyFromString(content);
  if (!body) throw std::runtime_error(body.error().text());
  auto put = sdk::mox::api::PutObject(*client, bucket, key, &*body, nullptr);
  if (!put) throw std::runtime_error("put " + bucket + "/" + key + ": " + put.error().text());
}

void RirazoEnv::PutEncodedObject(const std::string& bucket, const std::string& key, const std::string& content,
                                 const std::string& contentEncoding) {
  // The plain put stores the content; the self-copy below then sets Content-Encoding without
  // changing the bytes.
  PutObject(bucket, key, content);
  // A put names no encoding; a copy onto itself that replaces the metadata does.
  sdk::mox::CopyObjectArgs args;
  args.MetadataDirective = "replace";
  args.ContentEncoding = contentEncoding;
  auto copied = ClientForBucket(emulator_, bucket)->CopyObject(bucket, key, bucket, key, &args);
  if (!copied) throw std::runtime_error("copy " + bucket + "/" + key + ": " + copied.error().text());
}

void RirazoEnv::PutObjects(const std::string& bucket, const std::string& prefix, int count,
                           const std::string& content) {
  // Names are zero-padded to five digits: prefix "p/" with count 3 gives p/00000, p/00001 and
  // p/00002. Up to 100000 objects, name order equals number order.
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d", i);
    PutObject(bucket, prefix + name, content);
  }
}

bool RirazoEnv::HasObject(const std::string& bucket, const std::string& key) {
  auto meta = ClientForBucket(emulator_, bucket)->GetObjectMeta(bucket, key);
  if (meta) return true;
  // Only a 404 means absent; any other error throws rather than reading as "no object".
  if (meta.error().status() == 404) return false;
  throw std::runtime_error(meta.error().text());
}

std::string RirazoEnv::GetObject(const std::string& bucket, const std::string& key) {
  // Reads the body in 64 KiB chunks until Read returns 0, throwing on a read error, then closes
  // it.
  auto got = ClientForBucket(emulator_, bucket)->GetObject(bucket, key, nullptr, {});
  if (!got) throw std::runtime_error("get " + bucket + "/" + key + ": " + got.error().text());
  std::string content;
  char buf[65536];
  for (;;) {
    auto n = got->Body->Read(buf, sizeof buf);
    if (!n) throw std::runtime_error(n.error().text());
    if (*n == 0) break;
    content.append(buf, *n);
  }
  got->Body->Close();
  return content;
}

std::string RirazoEnv::StorageClassOf(const std::string& bucket, const std::string& key) {
  auto meta = ClientForBucket(emulator_, bucket)->GetObjectMeta(bucket, key);
  if (!meta) throw std::runtime_error(meta.error().text());
  return meta->StorageClass;
}

int RirazoEnv::AddFault(const std::string& ruleJson) {
  auto answer = emulator_.Admin("POST", "/faults", ruleJson);
  if (answer.status != 200) throw std::runtime_error("admin POST /faults: " + answer.body);
  // Returns the rule's id from the answer; parse or at throws if the body has no id.
  return nlohmann::json::parse(answer.body).at("id").get<int>();
}

// The answer's status is not checked here, unlike AddFault.
void RirazoEnv::ClearFaults() { emulator_.Admin("DELETE", "/faults"); }

std::vector<LogEntry> RirazoEnv::Log() {
  auto answer = emulator_.Admin("GET", "/log");
  if (answer.status != 200) throw std::runtime_error("admin GET /log: " + answer.body);
  std::vector<LogEntry> entries;
  const auto log = nlohmann::json::parse(answer.body);
  // Missing fields fall back to an empty string or 0, so entries of every kind parse.
  for (const auto& e : log.at("entries")) {
    LogEntry entry;
    entry.endpoint = e.value("endpoint", "");
    entry.method = e.value("method", "");
    entry.path = e.value("path", "");
    entry.query = e.value("query", "");
    entry.status = e.value("status", 0);
    entry.bytesIn = e.value("bytesIn", int64_t{0});
    entry.bytesOut = e.value("bytesOut", int64_t{0});
    entry.range = e.value("range", "");
    entries.push_back(std::move(entry));
  }
  return entries;
}

void RirazoEnv::ClearLog() { emulator_.Admin("DELETE", "/log"); }

// The method must match exactly, while queryPart is a substring. An empty queryPart keeps every
// entry of that method.
std::vector<LogEntry> RirazoEnv::LogOf(const std::string& method, const std::string& queryPart) {
  std::vector<LogEntry> matching;
  for (auto& e : Log()) {
    if (e.method == method && e.query.find(queryPart) != std::string::npos) matching.push_back(std::move(e));
  }
  return matching;
}

// Splits on newlines and sorts every line but the last: "b\na\nsum" becomes a, b, sum. This makes
// comparisons independent of the order of the lines before the final one.
std::vector<std::string> OperationLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (lines.size() > 1) std::sort(lines.begin(), lines.end() - 1);
  return lines;
}

// Writes size bytes in 1 MiB blocks, where each 8-byte word depends only on its word index in the
// file and the seed, so equal arguments give equal files. A size of 2.5 MiB gives blocks of 1, 1
// and 0.5 MiB, and size 0 leaves an empty file.
void MakeSeededFile(const std::string& path, int64_t size, uint64_t seed) {
  constexpr int64_t kMiB = 1048576;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> words(kMiB / 8);
  for (int64_t at = 0; at < size; at += kMiB) {
    for (size_t i = 0; i < words.size(); ++i) {
      words[i] = (static_cast<uint64_t>(at) / 8 + i) * 0x9E3779B97F4A7C15ull ^ seed;
    }
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(std::min(kMiB, size - at)));
  }
}

// Maps each path relative to root, root itself excluded, to a description. Links are checked first
// and recorded by target. The default iterator options do not follow directory links, so nothing
// under a link is entered.
std::map<std::string, std::string> TreeSnapshot(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[rel] = "link to " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "folder";
    } else {
      out[rel] = "file " + ReadFile(it->path().string());
    }
  }
  return out;
}

// Polls every 50 ms until the limit, then checks once more, so a condition met at the deadline
// still counts.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

bool IsWrite(const LogEntry& e) { return e.method == "PUT" || e.method == "POST" || e.method == "DELETE"; }

// Needs a second slash after the leading one with something after it: "/bkt/k" counts, while
// "/bkt/" and "/bkt" do not.
bool IsObjectGet(const LogEntry& e) {
  const auto slash = e.path.find('/', 1);
  return e.method == "GET" && slash != std::string::npos && slash + 1 < e.path.size();
}

// Counts the entries for which pred holds, for example Count(log, IsWrite).
int Count(const std::vector<LogEntry>& log, bool (*pred)(const LogEntry&)) {
  return static_cast<int>(std::count_if(log.begin(), log.end(), pred));
}

}  // namespace rz::test
