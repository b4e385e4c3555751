/*
 * Exercises Channel, a queue between threads that holds up to its capacity and, at capacity 0,
 * passes each value straight from a blocked sender to a receiver. It also covers Select and
 * SelectFor, which wait on two channels at once. Receive gives an optional that is empty once the
 * channel is closed and drained, while TryReceive and ReceiveFor report Value, NotReady or Closed.
 * The optional second constructor argument, labelled below as the point senders are woken at, is
 * varied in a stress run where a lost wake-up shows as a hang.
 */
#include "util/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rz::util {
namespace {

using namespace std::chrono_literals;

// With capacity 2 the third TrySend fails without blocking, values leave in send order, and an
// empty but open channel reports NotReady rather than Closed.
TEST(Channel, BufferedKeepsOrderAndRefusesWhenFull) {
  Channel<int> ch(2);
  EXPECT_TRUE(ch.TrySend(1));
  EXPECT_TRUE(ch.TrySend(2));
  EXPECT_FALSE(ch.TrySend(3)) << "full";
  EXPECT_EQ(ch.Receive(), 1);
  EXPECT_EQ(ch.Receive(), 2);
  EXPECT_EQ(ch.TryReceive().status, RecvStatus::NotReady);
}

TEST(Channel, HandOverSenderWaitsForTaker) {
  auto ch = std::make_shared<Channel<int>>(0);
  std::atomic<bool> sent{false};
  std::jthread sender([&] {
    EXPECT_TRUE(ch->Send(7));
    sent = true;
  });
  // The value is offered but its sender stays blocked until someone takes it.
  while (ch->size() == 0) std::this_thread::yield();
  // The loop above ends only once the offered value shows in size(), so sent still being false
  // proves Send is blocked until the value is taken.
  EXPECT_FALSE(sent.load());
  auto got = ch->TryReceive();
  ASSERT_EQ(got.status, RecvStatus::Value);
  EXPECT_EQ(*got.value, 7);
  // Joined before the check because the thread sets sent only after Send has returned.
  sender.join();
  EXPECT_TRUE(sent.load());
}

TEST(Channel, HandOverTrySendNeedsAWaitingReceiver) {
  Channel<int> ch(0);
  // A hand-over TrySend succeeds only while a receiver is already blocked, so the retry loop spins
  // until the receiver thread is inside Receive.
  EXPECT_FALSE(ch.TrySend(1)) << "nobody is receiving";
  std::jthread receiver([&] { EXPECT_EQ(ch.Receive(), 2); });
  while (!ch.TrySend(2)) std::this_thread::yield();
}

TEST(Channel, CloseDrainsThenReportsClosed) {
  Channel<std::string> ch(3);
  ASSERT_TRUE(ch.Send("a"));
  ASSERT_TRUE(ch.Send("b"));
  ch.Close();
  ch.Close();  // twice is harmless
  // After Close both kinds of send fail, yet the two queued values still come out in order; only
  // after that do the receives report the close, and ReceiveFor does so at once rather than after
  // its hour.
  EXPECT_FALSE(ch.Send("c"));
  EXPECT_FALSE(ch.TrySend("c"));
  EXPECT_EQ(ch.Receive(), "a");
  EXPECT_EQ(ch.TryReceive().value, "b");
  EXPECT_EQ(ch.Receive(), std::nullopt);
  EXPECT_EQ(ch.TryReceive().status, RecvStatus::Closed);
  EXPECT_EQ(ch.ReceiveFor(1h).status, RecvStatus::Closed);
}

TEST(Channel, CloseReleasesBlockedSenderAndReceiver) {
  Channel<int> handover(0);
  Channel<int> empty(1);
  // Nobody takes the offered value, so only Close ends this Send, which then returns false; the
  // other thread waits in Receive on an empty channel until Close gives it nullopt.
  std::jthread sender([&] { EXPECT_FALSE(handover.Send(1)) << "never taken"; });
  std::jthread receiver([&] { EXPECT_EQ(empty.Receive(), std::nullopt); });
  while (handover.size() == 0) std::this_thread::yield();
  handover.Close();
  empty.Close();
  sender.join();
  EXPECT_EQ(handover.TryReceive().status, RecvStatus::Closed) << "withdrawn value must not be delivered";
}

TEST(Channel, ReceiveForTimesOutWhenNothingComes) {
  Channel<int> ch(1);
  // With nothing queued a 1ms wait ends NotReady; once a value is queued, ReceiveFor returns it at
  // once despite the hour-long limit.
  EXPECT_EQ(ch.ReceiveFor(1ms).status, RecvStatus::NotReady);
  ch.Send(4);
  auto r = ch.ReceiveFor(1h);
  EXPECT_EQ(r.status, RecvStatus::Value);
  EXPECT_EQ(r.value, 4);
}

// Every kind of receive, so that each path that takes a value wakes the
// senders when it should; a lost wake-up shows as a hang.
TEST(Channel, ManyProducersManyConsumersLoseNothing) {
  // A wake point of nullopt selects the one-argument constructor, so the default behaviour is
  // covered too.
  struct Case {
    size_t capacity;
    std::optional<size_t> wake_senders_at;
  };
  for (const Case& c : {Case{0, {}}, Case{1, {}}, Case{8, {}}, Case{1, 0}, Case{2, 0}, Case{8, 4}, Case{8, 0},
                        Case{8, 7}, Case{100, 50}}) {
    auto ch = c.wake_senders_at ? std::make_unique<Channel<int>>(c.capacity, *c.wake_senders_at)
                                : std::make_unique<Channel<int>>(c.capacity);
    const std::string label = "capacity " + std::to_string(c.capacity) + ", senders woken at " +
                              (c.wake_senders_at ? std::to_string(*c.wake_senders_at) : "default");
    constexpr int kProducers = 4, kPerProducer = 500;
    std::atomic<long> sum{0};
    std::atomic<int> count{0};
    {
      std::vector<std::jthread> consumers;
      for (int i = 0; i < 3; ++i) {
        // Consumer 0 blocks in Receive, 1 polls with a 1ms ReceiveFor and 2 spins on TryReceive;
        // each stops only on close.
        consumers.emplace_back([&, i] {
          for (;;) {
            std::optional<int> v;
            if (i == 0) {
              v = ch->Receive();
              if (!v) return;
            } else {
              auto r = i == 1 ? ch->ReceiveFor(1ms) : ch->TryReceive();
              if (r.status == RecvStatus::Closed) return;
              if (r.status == RecvStatus::NotReady) continue;
              v = r.value;
            }
            sum += *v;
            ++count;
          }
        });
      }
      {
        // Leaving this scope joins every producer, so Close runs after the last Send; leaving the
        // outer scope then joins the consumers once they drain the channel and see it closed.
        std::vector<std::jthread> producers;
        for (int p = 0; p < kProducers; ++p) {
          producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(ch->Send(p * kPerProducer + i));
          });
        }
      }
      ch->Close();
    }
    // Producer p sends p*500 through p*500+499, so 0 to 1999 each arrive once: n is 2000 and the
    // sum 2000*1999/2 is 1999000.
    const long n = kProducers * kPerProducer;
    EXPECT_EQ(count.load(), n) << label;
    EXPECT_EQ(sum.load(), n * (n - 1) / 2) << label;
  }
}

// A sender held back until the queue drains still gets its turn, in order,
// when a single consumer takes one value at a time.
TEST(Channel, SendersWokenLateStillKeepOrder) {
  // Capacity 4 with senders woken at 1; a single receiver must still see 0 to 999 in order, its
  // loop ending when Receive gives nullopt after close.
  Channel<int> ch(4, 1);
  std::jthread producer([&] {
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(ch.Send(i));
    ch.Close();
  });
  int expected = 0;
  while (auto v = ch.Receive()) ASSERT_EQ(*v, expected++);
  EXPECT_EQ(expected, 1000);
}

TEST(Select, PicksTheReadySideAndPrefersTheFirst) {
  Channel<int> a(1);
  Channel<std::string> b(1);
  b.Send("x");
  // Only b holds a value, so Select returns Second; on the next call both hold one and First wins.
  auto r = Select(a, b);
  EXPECT_EQ(r.which, (Selected<int, std::string>::Second));
  EXPECT_EQ(r.second, "x");

  a.Send(1);
  b.Send("y");
  r = Select(a, b);
  EXPECT_EQ(r.which, (Selected<int, std::string>::First));
  EXPECT_EQ(r.first, 1);
}

TEST(Select, WakesForAValueSentLaterAndForClose) {
  Channel<int> done(0);
  Channel<int> errors(1);
  // Taking the hand-over value releases the blocked sender, so its Send returns true; later a
  // Close from another thread also wakes Select.
  std::jthread sender([&] { EXPECT_TRUE(done.Send(5)) << "select takes a hand-over value"; });
  auto r = Select(done, errors);
  EXPECT_EQ(r.which, (Selected<int, int>::First));
  EXPECT_EQ(r.first, 5);
  sender.join();

  std::jthread closer([&] { errors.Close(); });
  r = Select(done, errors);
  EXPECT_EQ(r.which, (Selected<int, int>::Second));
  EXPECT_FALSE(r.second.has_value()) << "closed side gives no value";
}

TEST(Select, TimesOutWhenNeitherIsReady) {
  Channel<int> a(0);
  Channel<int> b(0);
  // Two hand-over channels with no senders are never ready, so SelectFor gives Timeout after 1ms
  // with neither optional set.
  auto r = SelectFor(a, b, 1ms);
  EXPECT_EQ(r.which, (Selected<int, int>::Timeout));
  EXPECT_FALSE(r.first || r.second);
}

}  // namespace
}  // namespace rz::util
