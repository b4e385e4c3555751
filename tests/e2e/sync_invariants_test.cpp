// Seeded randomized check of what sync promises, whatever the names and
// whatever the service does in between. Each seed makes one case: a direction
// (local to mox, mox to local, mox to mox), with or without --delete, a source
// tree or bucket with hostile names, a destination holding stale and current
// copies, bystanders right beside it (a folder or prefix whose name is the
// destination's name trimmed, other prefixes, another bucket), and now and
// then one fault rule on the emulator. After the run:
//
//   I1 exit 0 means equal: every source entry is at its destination path with
//      the source's bytes; with --delete nothing else is left there.
//   I2 nothing outside: every file and object outside the named destination is
//      byte for byte what it was (the source included).
//   I3 no lie on failure: whatever the exit status, a destination entry holds
//      either what it held or the source's bytes for that very key, and an
//      entry is gone only with --delete and when the source has no such key.
//   I4 a second run is quiet: after an exit 0, the same sync without faults
//      exits 0 with no transfer and no delete (the request log holds no
//      write and no object read; the destination is unchanged).
//
// Which key is which local path: a relative key K (the key below the listed
// prefix) is the file DST/K with "/" as the separator, exactly; a local file
// DST/P is the key PREFIX + P. A key has no local path of its own when a
// segment is empty ("a//b", "/a"), "." or "..", longer than 255 bytes, or
// when another source key lies below it ("d" beside "d/e"): a download of a
// source holding one must fail, so exit 0 is impossible. A local source entry
// that cannot be read (a dangling link, a link to itself) must fail too, and
// its destination copy must stay. Between buckets keys map one to one.
//
// The CI run checks RZ_SYNC_FUZZ_RUNS cases (default 24) from seed
// RZ_SYNC_FUZZ_SEED (default 1). By hand, for many seeds:
//
//   RZ_SYNC_FUZZ_SEED=1000 RZ_SYNC_FUZZ_RUNS=500 build/release/tests/e2e_tests
//       --gtest_filter='SyncInvariants.*'
//
// RZ_SYNC_FUZZ_FEATURES=none draws no feature (all, the default, draws every
// one at random), and a list such as =LeadingSlash,NotAListing puts exactly those
// features in every case they apply to, to see which invariant a feature
// breaks. Every failure names its seed, the case and the environment that
// replays it; a run with failures ends with them grouped by feature.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/rirazo_env.h"
#include "sdk/core/body.h"
#include "sdk/mox/api.h"
#include "sdk/mox/client.h"

namespace rz::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Tree = std::map<std::string, std::string>;  // relative key or path -> bytes

// ------------------------------------------------------------------ features

enum class Feature {
  TrailingSpace,     // "a ", " a", "dir /x"; destination "dst " and prefix "p "
  BlankSegment,      // " ", "dir/ ", "dir/ /x"
  DotSegment,        // "a/./b", "../x" in keys
  DoubleSlash,       // "a//b"
  LeadingSlash,      // "/a"
  ObjectAndPrefix,   // "d" beside "d/e" and "d/d"
  NonAscii,          // UTF-8 names
  LongName,          // segments of 240 to 256 bytes
  SpaceTwin,         // "a" beside "a "
  TrimmedNeighbour,  // destination "dst " beside "dst", prefix "p " beside "p"
  UnreadableSource,  // a local source entry that cannot be read
  ListingError,      // a listing page answered with an error
  NotAListing,       // a listing page answered 200 "{}"
  CutAnswer,         // a listing or download whose answer is cut
  TransferError,     // an error on an object's PUT or GET
};

struct FeatureName {
  Feature feature;
  const char* name;
};

constexpr std::array kFeatureNames = {
    FeatureName{Feature::TrailingSpace, "TrailingSpace"},
    FeatureName{Feature::BlankSegment, "BlankSegment"},
    FeatureName{Feature::DotSegment, "DotSegment"},
    FeatureName{Feature::DoubleSlash, "DoubleSlash"},
    FeatureName{Feature::LeadingSlash, "LeadingSlash"},
    FeatureName{Feature::ObjectAndPrefix, "ObjectAndPrefix"},
    FeatureName{Feature::NonAscii, "NonAscii"},
    FeatureName{Feature::LongName, "LongName"},
    FeatureName{Feature::SpaceTwin, "SpaceTwin"},
    FeatureName{Feature::TrimmedNeighbour, "TrimmedNeighbour"},
    FeatureName{Feature::UnreadableSource, "UnreadableSource"},
    FeatureName{Feature::ListingError, "ListingError"},
    FeatureName{Feature::NotAListing, "NotAListing"},
    FeatureName{Feature::CutAnswer, "CutAnswer"},
    FeatureName{Feature::TransferError, "TransferError"},
};

bool IsFault(Feature f) {
  return f == Feature::ListingError || f == Feature::NotAListing || f == Feature::CutAnswer ||
         f == Feature::TransferError;
}

std::string NameOf(Feature f) {
  for (const auto& n : kFeatureNames) {
    if (n.feature == f) return n.name;
  }
  return "?";
}

std::optional<Feature> FeatureNamed(const std::string& name) {
  for (const auto& n : kFeatureNames) {
    if (name == n.name) return n.feature;
  }
  return std::nullopt;
}

// ------------------------------------------------------------------ settings

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

struct Settings {
  uint64_t firstSeed = 1;
  int runs = 24;
  std::set<Feature> available;  // drawn at random per case
  std::set<Feature> forced;     // in every case they apply to
  std::string featuresEnv;      // as given, for the replay line
};

Settings ReadSettings() {
  Settings s;
  s.firstSeed = std::stoull(EnvOr("RZ_SYNC_FUZZ_SEED", "1"));
  s.runs = std::stoi(EnvOr("RZ_SYNC_FUZZ_RUNS", "24"));
  s.featuresEnv = EnvOr("RZ_SYNC_FUZZ_FEATURES", "");
  for (const auto& n : kFeatureNames) s.available.insert(n.feature);
  if (s.featuresEnv.empty() || s.featuresEnv == "all") {
    // every feature is drawn at random
  } else if (s.featuresEnv == "none") {
    s.available.clear();
  } else {
    s.available.clear();
    std::stringstream list(s.featuresEnv);
    for (std::string name; std::getline(list, name, ',');) {
      auto f = FeatureNamed(name);
      if (!f) throw std::runtime_error("RZ_SYNC_FUZZ_FEATURES: no feature " + name);
      s.forced.insert(*f);
    }
  }
  return s;
}

// ------------------------------------------------------------------ random

// splitmix64: the same numbers for a seed on every platform and library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Below(size_t n) { return static_cast<int>(Next() % n); }
  bool Chance(int percent) { return Below(100) < percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[Below(items.size())];
  }

 private:
  uint64_t state_;
};

// ------------------------------------------------------------------ the case

enum class Direction { Upload, Download, Copy };

const char* NameOf(Direction d) {
  switch (d) {
    case Direction::Upload: return "upload";
    case Direction::Download: return "download";
    case Direction::Copy: return "copy";
  }
  return "?";
}

// One side of a sync. Local: root is a folder below the case folder. Mox: root
// is the bucket and prefix the key prefix ("" or ending in "/").
struct Side {
  bool local = false;
  std::string root;
  std::string prefix;
  std::string arg;  // as typed

  // The key or path (below the case folder) of a relative key.
  std::string Place(const std::string& rel) const { return local ? root + "/" + rel : root + "/" + prefix + rel; }
  std::string Scope() const { return local ? root + "/" : root + "/" + prefix; }
};

struct Fault {
  std::string rule;  // JSON for the admin endpoint
  std::string shown;
};

struct Case {
  uint64_t seed = 0;
  Direction direction = Direction::Upload;
  bool del = false;
  int concurrency = 1;
  std::set<Feature> features;
  Side src, dst;
  Tree source;                    // relative key -> bytes
  std::map<std::string, std::string> unreadable;  // relative key -> link target
  Tree destination;               // relative key -> bytes before the run
  Tree localBystanders;           // path below the case folder -> bytes
  Tree objectBystanders;          // "bucket/key" -> bytes
  std::vector<std::string> buckets;
  std::optional<Fault> fault;

  bool Has(Feature f) const { return features.count(f) != 0; }
  std::string Folder() const { return "c" + std::to_string(seed); }
};

// Keys as a reader can see them: spaces visible, long runs shortened.
std::string Shown(const std::string& key) {
  std::string out = "\"";
  size_t run = 0;
  for (size_t i = 0; i <= key.size(); ++i) {
    if (i < key.size() && key[i] == 'L') {
      ++run;
      continue;
    }
    if (run > 8) {
      out += "L<" + std::to_string(run) + ">";
    } else {
      out.append(run, 'L');
    }
    run = 0;
    if (i < key.size()) out += key[i];
  }
  return out + "\"";
}

std::string ShownKeys(const Tree& tree) {
  std::string out;
  for (const auto& [k, v] : tree) out += (out.empty() ? "" : " ") + Shown(k);
  return "[" + out + "]";
}

std::string Describe(const Case& c) {
  std::string features;
  for (Feature f : c.features) features += (features.empty() ? "" : ",") + NameOf(f);
  std::string out = std::string(NameOf(c.direction)) + (c.del ? " --delete" : "") + " --concurrency " +
                    std::to_string(c.concurrency) + " " + Shown(c.src.arg) + " -> " + Shown(c.dst.arg) +
                    "; features " + (features.empty() ? "none" : features) + "; source " + ShownKeys(c.source);
  if (!c.unreadable.empty()) {
    std::string keys;
    for (const auto& [k, target] : c.unreadable) keys += (keys.empty() ? "" : " ") + Shown(k);
    out += "; unreadable [" + keys + "]";
  }
  out += "; destination " + ShownKeys(c.destination);
  if (c.fault) out += "; fault " + c.fault->shown;
  return out;
}

// ------------------------------------------------------------------ generators

// A plain name; few letters, so names share prefixes and sort around "-" and ".".
std::string PlainName(Rng& rng) {
  static const Strings kNames = {"a", "b", "c", "ab", "a-b", "a.b", "b0", "x.txt"};
  return rng.Pick(kNames);
}

std::string NonAsciiName(Rng& rng) {
  static const Strings kNames = {"é", "日本語", "Ä-b", "naïve", "😀", "ß.txt", "e\xcc\x81"};
  return rng.Pick(kNames);
}

// 240 to 255 bytes (256 where a local name is not needed), as a multi-byte
// name when NonAscii is on: such names fill NAME_MAX in bytes, not characters.
std::string LongName(Rng& rng, const Case& c, bool localName) {
  size_t length = 240 + rng.Below(16);
  if (!localName && rng.Chance(25)) length = 256;
  std::string name = c.Has(Feature::NonAscii) && rng.Chance(50) ? "é" : "";
  name += std::string(length - name.size(), 'L');
  return name;
}

// One segment of a key; localName: it must be able to name a local file.
std::string Segment(Rng& rng, const Case& c, bool localName) {
  std::vector<std::string> pool(4, PlainName(rng));
  if (c.Has(Feature::TrailingSpace)) {
    pool.push_back(PlainName(rng) + " ");
    pool.push_back(" " + PlainName(rng));
    pool.push_back(PlainName(rng) + "  ");
  }
  if (c.Has(Feature::BlankSegment)) pool.insert(pool.end(), {" ", "  "});
  if (c.Has(Feature::NonAscii)) pool.insert(pool.end(), 2, NonAsciiName(rng));
  if (c.Has(Feature::LongName)) pool.push_back(LongName(rng, c, localName));
  if (!localName && c.Has(Feature::DotSegment)) pool.insert(pool.end(), {".", ".."});
  return rng.Pick(pool);
}

// A relative key of one to three segments.
std::string RelativeKey(Rng& rng, const Case& c, bool localName) {
  const int depth = 1 + rng.Below(3);
  std::string key;
  for (int i = 0; i < depth; ++i) {
    if (i > 0) key += "/";
    // An empty segment inside the key; at its end it would be a folder marker.
    if (!localName && i > 0 && i + 1 < depth && c.Has(Feature::DoubleSlash) && rng.Chance(30)) key += "/";
    key += Segment(rng, c, localName);
  }
  if (!localName && c.Has(Feature::LeadingSlash) && rng.Chance(30)) key = "/" + key;
  return key;
}

std::string Content(Rng& rng, const std::string& key, const std::string& tag) {
  if (rng.Chance(7)) return "";
  std::string bytes = tag + key + "|";
  const int extra = rng.Below(64);
  for (int i = 0; i < extra; ++i) bytes += static_cast<char>(rng.Below(256));
  return bytes;
}

// True when one key lies below the other, as "d" and "d/e": a file and a
// folder of one name.
bool Nested(const std::string& a, const std::string& b) {
  return (b.size() > a.size() && b.starts_with(a) && b[a.size()] == '/') ||
         (a.size() > b.size() && a.starts_with(b) && a[b.size()] == '/');
}

bool NestsWithAny(const std::string& key, const Tree& tree) {
  return std::any_of(tree.begin(), tree.end(), [&](const auto& e) { return Nested(key, e.first); });
}

// Keys stay well inside the service's 1024 bytes, prefix included.
bool FitsAsKey(const std::string& key, const std::string& prefix) { return prefix.size() + key.size() <= 1000; }

// The source entries: on a local source only names a file can have, and never
// a file and a folder of one name.
void GenerateSource(Rng& rng, Case& c) {
  const bool local = c.src.local;
  const int count = rng.Below(12) == 0 ? 0 : 2 + rng.Below(8);
  for (int i = 0; i < count; ++i) {
    std::string key = RelativeKey(rng, c, local);
    if (!FitsAsKey(key, c.src.prefix) || !FitsAsKey(key, c.dst.prefix) || c.source.count(key)) continue;
    if (NestsWithAny(key, c.source)) continue;
    c.source[key] = Content(rng, key, "src:");
  }
  if (c.Has(Feature::SpaceTwin) && !c.source.empty()) {
    // "k " beside "k", or "dir /..." beside "dir/...".
    const std::string key = std::next(c.source.begin(), rng.Below(c.source.size()))->first;
    const size_t slash = key.find('/', 1);
    std::string twin = slash == std::string::npos || rng.Chance(50) ? key + " " : key.substr(0, slash) + " " +
                                                                                       key.substr(slash);
    if (!NestsWithAny(twin, c.source) && FitsAsKey(twin, c.dst.prefix)) c.source[twin] = Content(rng, twin, "src:");
  }
  if (!local && c.Has(Feature::ObjectAndPrefix)) {
    // "d" with "d/e" and "d/d": an object and a prefix of one name.
    std::string d = c.source.empty() ? PlainName(rng) : std::next(c.source.begin(), rng.Below(c.source.size()))->first;
    const std::string last = d.substr(d.rfind('/') + 1);
    Strings keys = {d, d + "/" + Segment(rng, c, false)};
    if (rng.Chance(50)) keys.push_back(d + "/" + last);
    for (const std::string& key : keys) {
      if (!c.source.count(key) && FitsAsKey(key, c.dst.prefix)) c.source[key] = Content(rng, key, "src:");
    }
  }
  if (local && c.Has(Feature::UnreadableSource)) {
    // A link to nowhere is not found; a link to itself cannot be resolved.
    const std::string key = "u-" + PlainName(rng);
    if (!c.source.count(key) && !NestsWithAny(key, c.source)) {
      c.unreadable[key] = rng.Chance(50) ? std::string("nowhere") : key.substr(key.rfind('/') + 1);
    }
  }
}

// Where a key may land: a download needs a local path of its own.
bool HasLocalPath(const std::string& key, const Tree& source) {
  if (key.empty()) return false;
  std::stringstream parts(key);
  size_t segments = 0;
  for (std::string segment; std::getline(parts, segment, '/');) {
    ++segments;
    if (segment.empty() || segment == "." || segment == ".." || segment.size() > 255) return false;
  }
  if (key.ends_with('/')) return false;
  return !NestsWithAny(key, source) && segments > 0;
}

bool Representable(const Case& c, const std::string& key) {
  return !c.dst.local || HasLocalPath(key, c.source);
}

// The destination before the run: current copies of some source entries (older
// and different on a local destination, where time decides; the same bytes on
// a mox one, whose objects are always newer than the source) and stale entries.
void GenerateDestination(Rng& rng, Case& c) {
  for (const auto& [key, bytes] : c.source) {
    if (!Representable(c, key) || !rng.Chance(35)) continue;
    c.destination[key] = c.dst.local ? Content(rng, key, "old:") : bytes;
  }
  // The unreadable entry's copy is what a wrong delete would lose.
  for (const auto& [key, target] : c.unreadable) c.destination[key] = Content(rng, key, "old:");
  const int stale = rng.Below(4);
  for (int i = 0; i < stale; ++i) {
    std::string key = RelativeKey(rng, c, c.dst.local);
    if (c.source.count(key) || c.unreadable.count(key) || c.destination.count(key)) continue;
    if (!FitsAsKey(key, c.dst.prefix)) continue;
    const bool nests = NestsWithAny(key, c.source) || NestsWithAny(key, c.destination);
    if (nests && (c.dst.local || !c.Has(Feature::ObjectAndPrefix))) continue;
    c.destination[key] = Content(rng, key, "stale:");
  }
}

// A mox side: a bucket, a prefix (maybe ending in spaces), the path as typed.
Side MoxSide(Rng& rng, const Case& c, const std::string& bucket, const std::string& base, bool wholeBucketAllowed) {
  Side side;
  side.root = bucket;
  std::string name;
  if (!wholeBucketAllowed || rng.Chance(75)) {
    name = rng.Chance(30) ? "a/" + base : base;
    if (c.Has(Feature::TrimmedNeighbour) || (c.Has(Feature::TrailingSpace) && rng.Chance(50))) name += " ";
  }
  side.prefix = name.empty() ? "" : name + "/";
  side.arg = "mox:/" + bucket + (name.empty() ? "" : "/" + name) + (rng.Chance(30) ? "/" : "");
  return side;
}

Side LocalSide(Rng& rng, const Case& c, const std::string& base) {
  Side side;
  side.local = true;
  side.root = base;
  if (c.Has(Feature::TrimmedNeighbour) || (c.Has(Feature::TrailingSpace) && rng.Chance(50))) side.root += " ";
  side.arg = c.Folder() + "/" + side.root + (rng.Chance(20) ? "/" : "");
  return side;
}

bool Inside(const Side& side, const std::string& bucket, const std::string& key) {
  return !side.local && side.root == bucket && key.starts_with(side.prefix);
}

// What lies around the two sides and must stay as it is: the trimmed-name
// neighbours of each, a prefix-less neighbour object, another bucket.
void GenerateBystanders(Rng& rng, Case& c) {
  for (const Side* side : {&c.src, &c.dst}) {
    if (side->local) {
      const std::string trimmed = side->root.substr(0, side->root.find_last_not_of(' ') + 1);
      if (trimmed != side->root) {
        for (const std::string& key : Strings{"a", "n/b", PlainName(rng) + " "}) {
          c.localBystanders[trimmed + "/" + key] = Content(rng, key, "neighbour:");
        }
      }
      continue;
    }
    if (side->prefix.empty()) continue;
    const std::string name = side->prefix.substr(0, side->prefix.size() - 1);
    const std::string trimmed = name.substr(0, name.find_last_not_of(' ') + 1);
    for (const std::string& key : {name, trimmed + "/a", trimmed + "/" + PlainName(rng), trimmed, trimmed + "x"}) {
      // Bystanders lie outside both sides, also when they share a bucket.
      if (Inside(c.src, side->root, key) || Inside(c.dst, side->root, key)) continue;
      c.objectBystanders[side->root + "/" + key] = Content(rng, key, "neighbour:");
    }
  }
  c.objectBystanders[c.buckets.back() + "/" + PlainName(rng)] = Content(rng, "other", "bucket:");
}

std::optional<Fault> GenerateFault(Rng& rng, const Case& c, const std::vector<Feature>& faults) {
  if (faults.empty()) return std::nullopt;
  const Feature f = rng.Pick(faults);
  std::vector<const Side*> moxSides;
  if (!c.src.local) moxSides.push_back(&c.src);
  if (!c.dst.local) moxSides.push_back(&c.dst);
  const Side& listed = *rng.Pick(moxSides);
  const std::string which = &listed == &c.src ? "source" : "destination";
  nlohmann::json rule = {{"method", "GET"}, {"bucket", listed.root}, {"query", {"maxKeys"}}};
  std::string shown;
  switch (f) {
    case Feature::ListingError: {
      const bool retried = rng.Chance(50);
      rule.update({{"action", "error"}, {"status", retried ? 500 : 403},
                   {"code", retried ? "InternalError" : "AccessDenied"}, {"limit", retried ? 1 + rng.Below(2) : 8}});
      shown = "ListingError(" + which + " listing, " + rule["code"].get<std::string>() + " x" +
              std::to_string(rule["limit"].get<int>()) + ")";
      break;
    }
    case Feature::NotAListing:
      rule.update({{"action", "answer"}, {"body", "{}"}, {"limit", 1}});
      shown = "NotAListing(" + which + " listing answered {})";
      break;
    case Feature::CutAnswer:
      if (c.direction == Direction::Download && !c.source.empty() && rng.Chance(60)) {
        const std::string key = c.src.prefix + std::next(c.source.begin(), rng.Below(c.source.size()))->first;
        const bool framed = rng.Chance(50);
        rule = {{"method", "GET"}, {"bucket", c.src.root}, {"keyPrefix", key},
                {"action", framed ? "shortBody" : "truncate"}, {"limit", 1}};
        shown = std::string("CutAnswer(") + (framed ? "short body" : "cut connection") + " on GET " + Shown(key) + ")";
      } else {
        rule.update({{"action", "truncate"}, {"limit", 1}});
        shown = "CutAnswer(" + which + " listing cut)";
      }
      break;
    case Feature::TransferError: {
      const bool retried = rng.Chance(50);
      const bool download = c.direction == Direction::Download;
      const std::string key = download ? c.src.prefix : c.dst.prefix;
      rule = {{"method", download ? "GET" : "PUT"}, {"bucket", download ? c.src.root : c.dst.root},
              {"action", "error"}, {"status", retried ? 500 : 403},
              {"code", retried ? "InternalError" : "AccessDenied"}, {"limit", retried ? 1 : 2 + rng.Below(6)}};
      // An object's request, never the listing: the listing has no key.
      if (!key.empty()) rule["keyPrefix"] = key;
      if (key.empty() && download) rule["keyPrefix"] = std::string(1, c.source.empty() ? 'a' : c.source.begin()->first[0]);
      shown = std::string("TransferError(") + rule["method"].get<std::string>() + " " +
              rule["code"].get<std::string>() + " x" + std::to_string(rule["limit"].get<int>()) + ")";
      break;
    }
    default:
      return std::nullopt;
  }
  return Fault{rule.dump(), shown};
}

bool Applies(Feature f, Direction d) {
  switch (f) {
    case Feature::UnreadableSource:
      return d == Direction::Upload;
    default:
      // Names a local side cannot have still go into the mox side's keys.
      return true;
  }
}

Case GenerateCase(uint64_t seed, const Settings& settings) {
  Rng rng(seed);
  Case c;
  c.seed = seed;
  c.direction = static_cast<Direction>(rng.Below(3));
  c.del = rng.Chance(60);
  c.concurrency = rng.Chance(50) ? 1 : 4;
  std::vector<Feature> faults;
  for (const auto& n : kFeatureNames) {
    const Feature f = n.feature;
    const bool drawn = settings.forced.empty() ? settings.available.count(f) && rng.Chance(35)
                                               : settings.forced.count(f) != 0;
    if (!drawn || !Applies(f, c.direction)) continue;
    if (IsFault(f)) {
      faults.push_back(f);
    } else {
      c.features.insert(f);
    }
  }
  // At most one fault a case, so a failure points at it.
  if (!faults.empty() && (!settings.forced.empty() || rng.Chance(60))) {
    const Feature f = rng.Pick(faults);
    faults = {f};
    c.features.insert(f);
  } else {
    faults.clear();
  }
  const std::string b = "c" + std::to_string(seed);
  const bool oneBucket = c.direction == Direction::Copy && rng.Chance(40);
  switch (c.direction) {
    case Direction::Upload:
      c.buckets = {b + "-d", b + "-n"};
      c.src = LocalSide(rng, c, "src");
      c.dst = MoxSide(rng, c, b + "-d", "p", true);
      break;
    case Direction::Download:
      c.buckets = {b + "-s", b + "-n"};
      c.src = MoxSide(rng, c, b + "-s", "s", true);
      c.dst = LocalSide(rng, c, "dst");
      break;
    case Direction::Copy:
      c.buckets = oneBucket ? Strings{b + "-b", b + "-n"} : Strings{b + "-s", b + "-d", b + "-n"};
      c.src = MoxSide(rng, c, oneBucket ? b + "-b" : b + "-s", "s", !oneBucket);
      // "p" beside "s": neither prefix lies inside the other.
      c.dst = MoxSide(rng, c, oneBucket ? b + "-b" : b + "-d", "p", !oneBucket);
      break;
  }
  GenerateSource(rng, c);
  GenerateDestination(rng, c);
  GenerateBystanders(rng, c);
  c.fault = GenerateFault(rng, c, faults);
  return c;
}

// ------------------------------------------------------------------ the world

// Everything a case can touch: the files below its folder (links as "->"
// and their target) and the objects of its buckets ("bucket/key").
struct World {
  Tree files;
  Tree objects;
};

class Service {
 public:
  explicit Service(RirazoEnv& env) {
    auto client = sdk::mox::NewClient(kEnvAk, kEnvSk, env.emulator().Endpoint("bj"));
    if (!client) throw std::runtime_error(client.error().text());
    client_ = *client;
  }

  void Put(const std::string& bucket, const std::string& key, const std::string& bytes) {
    auto body = sdk::core::NewBodyFromString(bytes);
    if (!body) throw std::runtime_error(body.error().text());
    auto put = sdk::mox::api::PutObject(*client_, bucket, key, &*body, nullptr);
    if (!put) throw std::runtime_error("put " + bucket + "/" + Shown(key) + ": " + put.error().text());
  }

  Tree Objects(const std::string& bucket) {
    Tree objects;
    sdk::mox::ListObjectsArgs args;
    args.MaxKeys = 1000;
    for (;;) {
      auto page = client_->ListObjects(bucket, &args);
      if (!page) throw std::runtime_error("list " + bucket + ": " + page.error().text());
      if (page->Contents) {
        for (const auto& o : *page->Contents) objects[bucket + "/" + o.Key] = Get(bucket, o.Key);
      }
      if (!page->IsTruncated) break;
      args.Marker = page->NextMarker;
    }
    return objects;
  }

 private:
  std::string Get(const std::string& bucket, const std::string& key) {
    auto got = client_->GetObject(bucket, key, nullptr, {});
    if (!got) throw std::runtime_error("get " + bucket + "/" + Shown(key) + ": " + got.error().text());
    std::string bytes;
    char buffer[65536];
    for (;;) {
      auto n = got->Body->Read(buffer, sizeof buffer);
      if (!n) throw std::runtime_error(n.error().text());
      if (*n == 0) break;
      bytes.append(buffer, *n);
    }
    got->Body->Close();
    return bytes;
  }

  std::shared_ptr<sdk::mox::Client> client_;
};

void WriteLocal(const fs::path& path, const std::string& bytes, int64_t mtime) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
  utimes(path.c_str(), times);
}

// Links are not followed: a link to itself is an entry like any other.
void AddLocalFiles(const fs::path& folder, const fs::path& root, Tree& files) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Not fs::relative: it resolves links, and a link to itself has no end.
    const std::string rel = entry.path().string().substr(root.string().size() + 1);
    const auto type = entry.symlink_status().type();
    if (type == fs::file_type::symlink) {
      files[rel] = "->" + fs::read_symlink(entry.path()).string();
    } else if (type == fs::file_type::directory) {
      AddLocalFiles(entry.path(), root, files);
    } else if (type == fs::file_type::regular) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
}

Tree LocalFiles(const fs::path& folder) {
  Tree files;
  if (fs::exists(fs::symlink_status(folder))) AddLocalFiles(folder, folder, files);
  return files;
}

World Snapshot(Service& service, const Case& c, const fs::path& folder) {
  World w;
  w.files = LocalFiles(folder);
  for (const auto& bucket : c.buckets) w.objects.merge(service.Objects(bucket));
  return w;
}

// Source files are from 2020 (older than any object the run makes, so a second
// run has nothing to send); local destination copies from 2001 (older than
// any object, so the run must replace them).
void Seed(RirazoEnv& env, Service& service, const Case& c, const fs::path& folder) {
  for (const auto& bucket : c.buckets) env.MakeBucket(bucket);
  fs::create_directories(folder);
  int64_t mtime = 1600000000;
  auto place = [&](const Side& side, const std::string& key, const std::string& bytes, int64_t when) {
    if (side.local) {
      WriteLocal(folder / side.Place(key), bytes, when);
    } else {
      service.Put(side.root, side.prefix + key, bytes);
    }
  };
  if (c.src.local) fs::create_directories(folder / c.src.root);
  for (const auto& [key, bytes] : c.source) place(c.src, key, bytes, mtime++);
  for (const auto& [key, target] : c.unreadable) fs::create_symlink(target, folder / c.src.Place(key));
  for (const auto& [key, bytes] : c.destination) place(c.dst, key, bytes, 1000000000);
  for (const auto& [path, bytes] : c.localBystanders) WriteLocal(folder / path, bytes, 1600000000);
  for (const auto& [full, bytes] : c.objectBystanders) {
    const size_t slash = full.find('/');
    service.Put(full.substr(0, slash), full.substr(slash + 1), bytes);
  }
}

// The destination's entries by relative key.
Tree DestinationOf(const Case& c, const World& w) {
  Tree out;
  const Tree& all = c.dst.local ? w.files : w.objects;
  const std::string scope = c.dst.Scope();
  for (auto it = all.lower_bound(scope); it != all.end() && it->first.starts_with(scope); ++it) {
    out[it->first.substr(scope.size())] = it->second;
  }
  return out;
}

// Everything else: files as "file:PATH", objects as "object:BUCKET/KEY".
Tree OutsideOf(const Case& c, const World& w) {
  Tree out;
  const std::string scope = c.dst.Scope();
  for (const auto& [path, bytes] : w.files) {
    if (!(c.dst.local && path.starts_with(scope))) out["file:" + path] = bytes;
  }
  for (const auto& [key, bytes] : w.objects) {
    if (!(!c.dst.local && key.starts_with(scope))) out["object:" + key] = bytes;
  }
  return out;
}

// ------------------------------------------------------------------ invariants

// Each check returns what is wrong, one line per finding; empty when it holds.
using Findings = Strings;

std::string Differences(const Tree& before, const Tree& after) {
  std::string out;
  int shown = 0;
  auto note = [&](const std::string& line) {
    if (shown++ < 6) out += "\n      " + line;
  };
  for (const auto& [k, v] : before) {
    auto it = after.find(k);
    if (it == after.end()) {
      note("gone: " + Shown(k));
    } else if (it->second != v) {
      note("changed: " + Shown(k));
    }
  }
  for (const auto& [k, v] : after) {
    if (!before.count(k)) note("appeared: " + Shown(k));
  }
  if (shown > 6) out += "\n      ... " + std::to_string(shown - 6) + " more";
  return out;
}

Findings ExitZeroMeansEqual(const Case& c, int status, const World& after) {
  if (status != 0) return {};
  Findings found;
  for (const auto& [key, bytes] : c.source) {
    if (!Representable(c, key)) found.push_back("exit 0 although the key " + Shown(key) + " has no local path");
  }
  for (const auto& [key, target] : c.unreadable) {
    found.push_back("exit 0 although the source entry " + Shown(key) + " cannot be read");
  }
  const Tree dst = DestinationOf(c, after);
  for (const auto& [key, bytes] : c.source) {
    if (!Representable(c, key)) continue;
    auto it = dst.find(key);
    if (it == dst.end()) {
      found.push_back("exit 0 but " + Shown(key) + " is missing at the destination");
    } else if (it->second != bytes) {
      found.push_back("exit 0 but " + Shown(key) + " differs from the source");
    }
  }
  for (const auto& [key, bytes] : dst) {
    if (c.source.count(key) || c.unreadable.count(key)) continue;
    if (c.del) {
      found.push_back("exit 0 with --delete but " + Shown(key) + " is left at the destination");
    } else if (!c.destination.count(key) || c.destination.at(key) != bytes) {
      found.push_back("exit 0 but " + Shown(key) + " at the destination is no source entry");
    }
  }
  return found;
}

Findings NothingOutside(const Case& c, const World& before, const World& after) {
  const Tree b = OutsideOf(c, before), a = OutsideOf(c, after);
  if (a == b) return {};
  return {"outside the destination:" + Differences(b, a)};
}

Findings NoLieOnFailure(const Case& c, const World& before, const World& after) {
  Findings found;
  const Tree b = DestinationOf(c, before), a = DestinationOf(c, after);
  for (const auto& [key, bytes] : a) {
    auto was = b.find(key);
    if (was != b.end() && was->second == bytes) continue;
    auto src = c.source.find(key);
    if (src != c.source.end() && src->second == bytes) continue;
    found.push_back(Shown(key) + " holds bytes that are neither its old ones nor the source's");
  }
  for (const auto& [key, bytes] : b) {
    if (a.count(key)) continue;
    if (!c.del) {
      found.push_back(Shown(key) + " was deleted without --delete");
    } else if (c.source.count(key) || c.unreadable.count(key)) {
      found.push_back(Shown(key) + " was deleted though the source has it");
    }
  }
  return found;
}

// A GET of an object (a download), not of a bucket's listing or location.
bool IsObjectRead(const LogEntry& e) {
  const auto slash = e.path.find('/', 1);
  return e.method == "GET" && slash != std::string::npos && slash + 1 < e.path.size() &&
         e.query.find("maxKeys") == std::string::npos;
}

Findings SecondRunIsQuiet(const RunResult& r, const std::vector<LogEntry>& log, const World& before,
                          const World& after) {
  Findings found;
  if (r.status != 0) found.push_back("second run exited " + std::to_string(r.status));
  for (const auto& e : log) {
    if (IsWrite(e) || IsObjectRead(e)) found.push_back("second run sent " + e.method + " " + Shown(e.path));
  }
  if (before.files != after.files) found.push_back("second run changed files:" + Differences(before.files, after.files));
  if (before.objects != after.objects) {
    found.push_back("second run changed objects:" + Differences(before.objects, after.objects));
  }
  return found;
}

// ------------------------------------------------------------------ running

RunResult RunSync(RirazoEnv& env, const Case& c) {
  Strings args = {"mox", "sync", c.src.arg, c.dst.arg, "--concurrency", std::to_string(c.concurrency)};
  if (c.del) args.insert(args.end(), {"--delete", "--yes"});
  return env.Run(args);
}

std::string Tail(const std::string& text) {
  return text.size() <= 1500 ? text : "..." + text.substr(text.size() - 1500);
}

struct Outcome {
  uint64_t seed;
  std::set<Feature> features;
  std::set<std::string> invariants;
};

// Runs one case; returns the invariants it broke.
std::set<std::string> CheckCase(RirazoEnv& env, Service& service, const Case& c, const Settings& settings) {
  const fs::path folder = fs::path(env.home()) / c.Folder();
  Seed(env, service, c, folder);
  const World before = Snapshot(service, c, folder);
  env.ClearFaults();
  if (c.fault) env.AddFault(c.fault->rule);
  env.ClearLog();
  const RunResult first = RunSync(env, c);
  env.ClearFaults();
  const World after = Snapshot(service, c, folder);

  std::map<std::string, Findings> broken;
  broken["I1 exit 0 means equal"] = ExitZeroMeansEqual(c, first.status, after);
  broken["I2 nothing outside"] = NothingOutside(c, before, after);
  broken["I3 no lie on failure"] = NoLieOnFailure(c, before, after);
  RunResult second;
  if (first.status == 0) {
    env.ClearLog();
    second = RunSync(env, c);
    const auto log = env.Log();
    broken["I4 second run is quiet"] = SecondRunIsQuiet(second, log, after, Snapshot(service, c, folder));
  }

  std::set<std::string> names;
  std::string report;
  for (const auto& [name, findings] : broken) {
    if (findings.empty()) continue;
    names.insert(name.substr(0, 2));
    report += "\n  " + name + ":";
    for (const auto& f : findings) report += "\n    " + f;
  }
  if (!names.empty()) {
    std::string replay = "RZ_SYNC_FUZZ_SEED=" + std::to_string(c.seed) + " RZ_SYNC_FUZZ_RUNS=1";
    if (!settings.featuresEnv.empty()) replay += " RZ_SYNC_FUZZ_FEATURES=" + settings.featuresEnv;
    ADD_FAILURE() << "seed " << c.seed << ": " << Describe(c) << report << "\n  first run: exit " << first.status
                  << "\n" << Tail(first.out) << (second.status > 0 ? "\n  second run:\n" + Tail(second.out) : "")
                  << "\n  replay: " << replay << " e2e_tests --gtest_filter='SyncInvariants.*'";
  }
  fs::remove_all(folder);
  return names;
}

// The hand run's digest: which invariants failed with which features.
void PrintDigest(const std::vector<Outcome>& outcomes) {
  std::map<std::string, std::vector<uint64_t>> byFeature;
  int failing = 0;
  for (const auto& o : outcomes) {
    if (o.invariants.empty()) continue;
    ++failing;
    std::string inv;
    for (const auto& i : o.invariants) inv += i;
    for (Feature f : o.features) byFeature[NameOf(f) + " " + inv].push_back(o.seed);
    if (o.features.empty()) byFeature["(no feature) " + inv].push_back(o.seed);
  }
  if (failing == 0) return;
  std::string text = std::to_string(failing) + " of " + std::to_string(outcomes.size()) +
                     " cases failed; by feature and broken invariants:\n";
  for (const auto& [what, seeds] : byFeature) {
    text += "  " + what + ":";
    for (size_t i = 0; i < seeds.size() && i < 12; ++i) text += " " + std::to_string(seeds[i]);
    if (seeds.size() > 12) text += " (" + std::to_string(seeds.size()) + " seeds)";
    text += "\n";
  }
  std::fputs(text.c_str(), stdout);
}

TEST(SyncInvariants, HoldForSeededCases) {
  const Settings settings = ReadSettings();
  RirazoEnv env;
  Service service(env);
  std::vector<Outcome> outcomes;
  for (int i = 0; i < settings.runs; ++i) {
    const Case c = GenerateCase(settings.firstSeed + i, settings);
    try {
      outcomes.push_back({c.seed, c.features, CheckCase(env, service, c, settings)});
    } catch (const std::exception& e) {
      ADD_FAILURE() << "seed " << c.seed << ": " << Describe(c) << "\n  the case could not be set up or read: "
                    << e.what();
      outcomes.push_back({c.seed, c.features, {"setup"}});
    }
  }
  PrintDigest(outcomes);
}

}  // namespace
}  // namespace rz::test
