/*
 * Checks the fixed pool of part buffers. It never hands out more than its count. A lease returns
 * its buffer exactly once, whether it is released, dropped, or moved away and dropped. Take blocks
 * until a lease comes back. TryTake comes back empty instead of waiting.
 */
#include "transfer/part_buffers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <set>
#include <thread>

namespace rz::transfer {
namespace {

TEST(PartBuffers, HandsOutAtMostCountAndReusesWhatComesBack) {
  PartBuffers buffers(2, 16);
  auto a = buffers.Take();
  auto b = buffers.Take();
  ASSERT_NE(a.data(), nullptr);
  ASSERT_NE(b.data(), nullptr);
  EXPECT_NE(a.data(), b.data());
  const std::set<char*> made{a.data(), b.data()};

  // Given back early, dropped, or moved away and dropped: each comes back once.
  a.Release();
  // A second Release must be a no-op: if it returned the buffer again, c and d below could share
  // one buffer, and the check that they differ would fail.
  a.Release();
  auto c = buffers.Take();
  EXPECT_TRUE(made.contains(c.data()));
  PartBuffers::Lease moved = std::move(b);
  // A moved-from lease holds no buffer, so only the lease it moved into returns it, when that one
  // is dropped.
  EXPECT_EQ(b.data(), nullptr);
  { PartBuffers::Lease gone = std::move(moved); }
  auto d = buffers.Take();
  EXPECT_TRUE(made.contains(d.data()));
  EXPECT_NE(c.data(), d.data());

  d.resize(5);
  std::memcpy(d.data(), "hello", 5);
  EXPECT_EQ(d.view(), "hello");
}

TEST(PartBuffers, TakeWaitsForALeaseToComeBack) {
  PartBuffers buffers(1, 8);
  auto held = buffers.Take();
  char* const only = held.data();
  std::atomic<bool> taken{false};
  char* got = nullptr;
  std::thread taker([&] {
    auto lease = buffers.Take();
    got = lease.data();
    taken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The pause gives the taker time to reach Take; had a second buffer been made, taken would
  // already be true.
  EXPECT_FALSE(taken.load());  // no second buffer is made
  held.Release();
  taker.join();
  EXPECT_TRUE(taken.load());
  EXPECT_EQ(got, only);
}

TEST(PartBuffers, TryTakeNeverWaits) {
  PartBuffers buffers(2, 8);
  auto a = buffers.TryTake();
  auto b = buffers.TryTake();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->data(), b->data());
  EXPECT_FALSE(buffers.TryTake()) << "no third buffer is made";
  char* const back = a->data();
  a->Release();
  auto c = buffers.TryTake();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->data(), back);
}

}  // namespace
}  // namespace rz::transfer
