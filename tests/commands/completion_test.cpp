/*
 * Checks completion candidates in four ways: MoxPathCandidates against a fake listing, value and
 * flag completion in the command tree, storage classes that must parse back unchanged, and remote
 * completion without a configuration folder, which must neither offer nor create anything.
 * FakeStore hands out RemoteListing callbacks that count every call, so the path cases also check
 * whether the service was asked at all.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "commands/remote_completion.h"
#include "rirazo_fixture.h"
#include "service/mox_path.h"
#include "support/process.h"
#include "sync/plan.h"

namespace rz::commands::test {
namespace {

// A store that lists like the service does with "/" as delimiter, and counts
// what it was asked.
struct FakeStore {
  // A std::map, so buckets list sorted as alpha, b2, beta, the order the root cases expect.
  std::map<std::string, std::vector<std::string>> keys = {
      {"alpha", {}},
      {"beta", {"dir/a", "dir/sub/b", "dir2/c", "key one", "it's", "x"}},
      {"b2", {}},
  };
  bool down = false;
  // Bumped by both callbacks before they check down, so a failed request still counts.
  int calls = 0;

  RemoteListing Listing() {
    RemoteListing l;
    l.buckets = [this]() -> Result<std::vector<std::string>> {
      ++calls;
      if (down) return std::unexpected(Error::Message("connection refused"));
      std::vector<std::string> names;
      for (const auto& [name, _] : keys) names.push_back(name);
      return names;
    };
    // Keeps keys that start with prefix and cuts each one after the next "/" past the prefix,
    // giving a common prefix; results have no repeats and stay in key order. For example, prefix
    // "dir/" on "dir/sub/b" finds "/" at 7 and yields "dir/sub/", while "dir/a" has no further "/"
    // and stays whole.
    l.under = [this](const std::string& bucket, const std::string& prefix) -> Result<std::vector<std::string>> {
      ++calls;
      // An unknown bucket fails the way the service would, so unknown_bucket gets no candidates.
      if (down || !keys.contains(bucket)) return std::unexpected(Error::Message("NoSuchBucket"));
      std::vector<std::string> names;
      for (const auto& key : keys.at(bucket)) {
        if (!key.starts_with(prefix)) continue;
        const size_t cut = key.find('/', prefix.size());
        std::string name = cut == std::string::npos ? key : key.substr(0, cut + 1);
        if (std::ranges::find(names, name) == names.end()) names.push_back(name);
      }
      return names;
    };
    return l;
  }
};

struct PathCase {
  const char* name;
  std::string typed;
  std::vector<std::string> want;
  bool asks = true;  // whether the service is asked at all
  bool down = false;
};

// Makes gtest print only the case name for a failing parameter.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class MoxPathCompletion : public ::testing::TestWithParam<PathCase> {};

TEST_P(MoxPathCompletion, Candidates) {
  FakeStore store;
  store.down = GetParam().down;
  EXPECT_EQ(MoxPathCandidates(GetParam().typed, store.Listing()), GetParam().want);
  // Exactly one request is expected when asks is set, and none for input that is not a remote path
  // or has an empty bucket name.
  EXPECT_EQ(store.calls, GetParam().asks ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Typed, MoxPathCompletion,
    ::testing::Values(
        PathCase{"root_lists_buckets", "mox:/", {"mox:/alpha/", "mox:/b2/", "mox:/beta/"}},
        PathCase{"scheme_without_slash", "mox:", {"mox:/alpha/", "mox:/b2/", "mox:/beta/"}},
        PathCase{"double_slash_form_kept", "mox://b", {"mox://b2/", "mox://beta/"}},
        PathCase{"bucket_prefix", "mox:/be", {"mox:/beta/"}},
        PathCase{"no_such_bucket_name", "mox:/zz", {}},
        PathCase{"bucket_root",
                 "mox:/beta/",
                 {"mox:/beta/dir/", "mox:/beta/dir2/", "mox:/beta/it's", "mox:/beta/key one", "mox:/beta/x"}},
        PathCase{"key_prefix", "mox:/beta/di", {"mox:/beta/dir/", "mox:/beta/dir2/"}},
        PathCase{"inside_a_prefix", "mox:/beta/dir/", {"mox:/beta/dir/a", "mox:/beta/dir/sub/"}},
        PathCase{"name_with_blank", "mox:/beta/key", {"mox:/beta/key one"}},
        PathCase{"double_slash_keys", "mox://beta/dir/s", {"mox://beta/dir/sub/"}},
        PathCase{"empty_bucket", "mox:/alpha/", {}},
        PathCase{"unknown_bucket", "mox:/gone/", {}},
        PathCase{"service_down_for_buckets", "mox:/", {}, true, true},
        PathCase{"service_down_for_keys", "mox:/beta/", {}, true, true},
        PathCase{"empty_bucket_name", "mox:///", {}, false},
        PathCase{"local_path", "./mox:/beta/", {}, false},
        PathCase{"bare_bucket_and_key", "beta/dir/", {}, false},
        PathCase{"nothing_typed", "", {}, false}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

struct TreeCase {
  const char* name;
  std::vector<std::string> words;
  std::vector<std::string> want;
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class TreeCompletion : public ::testing::TestWithParam<TreeCase> {};

TEST_P(TreeCompletion, Candidates) {
  Rirazo r;
  // The last word is the one being completed; Events staying empty shows completing records no
  // events in the fixture.
  EXPECT_EQ(r.app.Completions(GetParam().words), GetParam().want);
  EXPECT_EQ(r.Events(), "");
}

// A flag=value word completes as the whole word, and only one spelling of a flag is offered.
INSTANTIATE_TEST_SUITE_P(
    Words, TreeCompletion,
    ::testing::Values(
        TreeCase{"storage_classes_of_cp", {"mox", "cp", "--storage-class", ""}, {"STANDARD", "STANDARD_IA", "COLD"}},
        TreeCase{"storage_class_prefix_of_sync", {"mox", "sync", "--storage-class=STANDARD_"},
                 {"--storage-class=STANDARD_IA"}},
        TreeCase{"storage_classes_of_moxapi", {"moxapi", "put-bucket-storage-class", "--storage-class", "C"}, {"COLD"}},
        TreeCase{"sync_types", {"mox", "sync", "--sync-type", ""}, {"time-size", "time-size-crc32", "only-crc32"}},
        TreeCase{"sync_type_prefix", {"mox", "sync", "a", "--sync-type", "time-size-"}, {"time-size-crc32"}},
        TreeCase{"short_flags_of_ls", {"mox", "ls", "-"},
                 {"--help", "--configure", "-c", "--debug", "-d", "--conf-path", "--version", "-v", "--all", "-a",
                  "--recursive", "-r", "--summerize", "-s"}},
        TreeCase{"summarize_spelt_right_is_not_offered", {"mox", "ls", "--summ"}, {"--summerize"}},
        TreeCase{"local_path_left_to_the_shell", {"mox", "cp", "./"}, {}},
        TreeCase{"bucket_to_make_is_free_text", {"mox", "mb", "mox:/"}, {}}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

TEST(CompletionValues, StorageClassesOfferedAreAccepted) {
  // Every offered class must be accepted by getStorageClassFromStr and come back unchanged.
  for (std::string_view offered : service::kStorageClasses) {
    auto normalised = service::getStorageClassFromStr(offered);
    ASSERT_TRUE(normalised.has_value()) << offered;
    EXPECT_EQ(*normalised, offered);
  }
}

// Without a configuration folder there is nothing to ask, and a key press
// makes none.
TEST(RemoteCompletion, MissingConfigurationFolderGivesNothingAndStaysMissing) {
  rz::test::TempDir tmp;
  // A path inside the temporary directory that is never created.
  const std::string folder = tmp.Sub("no-such-conf");
  Rirazo r;
  EXPECT_EQ(r.app.Completions({"--conf-path", folder, "mox", "ls", "mox:/"}), std::vector<std::string>{});
  // Completion must not create the folder as a side effect.
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace rz::commands::test
