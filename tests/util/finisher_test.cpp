/*
 * Tests Finisher, a registry of CompleteFuncInter entries keyed by the id each entry reports,
 * whose Execute calls Exit on the registered entries and returns an error when one fails. Entry is
 * a test double that counts its Exit calls, returns a fixed error from Exit, and fails GetId when
 * its id is empty. As used here, an Error tests true only when it holds an error, so EXPECT_FALSE
 * means success. The tests cover repeat runs, same-id replacement, removal by id, failure,
 * concurrent use and the process-wide GFinisher.
 */
#include "util/finisher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace rz::util {
namespace {

class Entry : public CompleteFuncInter {
 public:
  explicit Entry(std::string id, Error exit_error = {}) : id_(std::move(id)), exit_error_(std::move(exit_error)) {}
  Error Exit() override {
    ++exits;
    return exit_error_;
  }
  Result<std::string> GetId() override {
    if (id_.empty()) return std::unexpected(Error::Message("the id of bar is empty!"));
    return id_;
  }
  // Atomic because Exit can be called from a thread other than the one that reads the count.
  std::atomic<int> exits{0};

 private:
  std::string id_;
  Error exit_error_;
};

TEST(Finisher, EmptyRegistryExecutesCleanly) {
  Finisher f;
  EXPECT_FALSE(f.Execute());
}

TEST(Finisher, ExecuteRunsEveryEntryAndKeepsThem) {
  Finisher f;
  auto a = std::make_shared<Entry>("a");
  auto b = std::make_shared<Entry>("b");
  ASSERT_FALSE(f.Insert(a));
  ASSERT_FALSE(f.Insert(b));
  EXPECT_FALSE(f.Execute());
  EXPECT_FALSE(f.Execute());
  EXPECT_EQ(a->exits, 2);
  EXPECT_EQ(b->exits, 2);
}

// Inserting under an existing id replaces the entry, so only the second runs; Remove works by id,
// so removing through the first object also drops the second.
TEST(Finisher, SameIdKeepsTheSecondAndEitherRemovesIt) {
  Finisher f;
  auto first = std::make_shared<Entry>("same");
  auto second = std::make_shared<Entry>("same");
  ASSERT_FALSE(f.Insert(first));
  ASSERT_FALSE(f.Insert(second));
  EXPECT_FALSE(f.Execute());
  EXPECT_EQ(first->exits, 0);
  EXPECT_EQ(second->exits, 1);

  EXPECT_FALSE(f.Remove(*first));
  EXPECT_FALSE(f.Execute());
  EXPECT_EQ(second->exits, 1) << "entry is gone";
}

TEST(Finisher, RemovingUnknownIsFineAndMissingIdIsAnError) {
  Finisher f;
  Entry stranger("never");
  EXPECT_FALSE(f.Remove(stranger));

  auto quiet = std::make_shared<Entry>("");
  // Both Insert and Remove pass GetId's error text through unchanged, and the failed Insert
  // registers nothing.
  Error err = f.Insert(quiet);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "the id of bar is empty!");
  EXPECT_EQ(f.Remove(*quiet).text(), "the id of bar is empty!");
  EXPECT_FALSE(f.Execute());
  EXPECT_EQ(quiet->exits, 0) << "not registered";
}

TEST(Finisher, ExecuteStopsAtTheFirstFailure) {
  Finisher f;
  auto ok = std::make_shared<Entry>("ok");
  auto bad = std::make_shared<Entry>("bad", Error::Message("content ID is empty!"));
  ASSERT_FALSE(f.Insert(ok));
  ASSERT_FALSE(f.Insert(bad));
  Error err = f.Execute();
  EXPECT_EQ(err.text(), "content ID is empty!");
  EXPECT_EQ(bad->exits, 1);
  // Execute returns the failing entry's error; whether "ok" was visited before it depends on the
  // walk order, so only an upper bound is checked.
  EXPECT_LE(ok->exits, 1) << "visited or not, depending on the walk order";
}

TEST(Finisher, ConcurrentRegistrationsAndExecute) {
  Finisher f;
  std::atomic<bool> stop{false};
  std::jthread runner([&] {
    while (!stop) EXPECT_FALSE(f.Execute());
  });
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < 3; ++t) {
      // Each worker reuses 5 ids, so inserts replace entries and removes drop them while the
      // runner keeps calling Execute; leaving the scope joins the workers before stop is set.
      workers.emplace_back([&, t] {
        for (int i = 0; i < 300; ++i) {
          auto e = std::make_shared<Entry>(std::to_string(t) + "-" + std::to_string(i % 5));
          EXPECT_FALSE(f.Insert(e));
          EXPECT_FALSE(f.Remove(*e));
        }
      });
    }
  }
  stop = true;
}

// What a transfer registers on its own thread is what the signal watcher, on
// another, cleans up.
TEST(Finisher, ProcessWideRegistryIsSharedByEveryThread) {
  // GFinisher is shared by the whole process, so this entry uses an id that no other test here
  // inserts.
  auto entry = std::make_shared<Entry>("process-wide-registry-test");
  std::thread([&] { EXPECT_FALSE(GFinisher().Insert(entry)); }).join();
  std::thread([] { EXPECT_FALSE(GFinisher().Execute()); }).join();
  EXPECT_EQ(entry->exits, 1);
  EXPECT_FALSE(GFinisher().Remove(*entry));
  EXPECT_FALSE(GFinisher().Execute());
  EXPECT_EQ(entry->exits, 1) << "removed entries are not run";
}

}  // namespace
}  // namespace rz::util
