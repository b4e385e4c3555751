// A bounded queue between threads, in the manner of a Go channel. Capacity 0 is
// a hand-over: Send returns only once a receiver has taken the value. Close lets
// receivers drain what is queued and then see "closed". Select waits for
// whichever of two channels (or a channel and a deadline) is ready first.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace rz::util {

enum class RecvStatus {
  Value,     // a value was taken
  Closed,    // the channel is closed and drained
  NotReady,  // nothing to take now (try) or before the deadline (timed)
};

template <typename T>
struct Received {
  RecvStatus status = RecvStatus::NotReady;
  std::optional<T> value;  // set exactly when status is Value
};

namespace detail {
// Wakes a Select that waits on several channels at once.
struct Waker {
  std::mutex mu;
  std::condition_variable cv;
  bool fired = false;
  void Fire() {
    {
      std::lock_guard lock(mu);
      fired = true;
    }
    cv.notify_all();
  }
};
}  // namespace detail

// REQUIRES: the channel outlives every call on it; share it through
// std::shared_ptr when threads of different lifetimes use it.
template <typename T>
class Channel {
 public:
  explicit Channel(size_t capacity = 0) : capacity_(capacity), wake_senders_at_(capacity > 0 ? capacity - 1 : 0) {}
  // Blocked senders are woken only once the queue has drained to
  // wake_senders_at values, so a fast producer feeding a slow consumer takes
  // one wake-up per batch rather than one per value.
  // REQUIRES: wake_senders_at < capacity.
  Channel(size_t capacity, size_t wake_senders_at)
      : capacity_(capacity), wake_senders_at_(std::min(wake_senders_at, capacity > 0 ? capacity - 1 : 0)) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  size_t capacity() const { return capacity_; }

  // Waits for room (or, at capacity 0, for a receiver to take the value).
  // False when the channel is or becomes closed before the value was taken;
  // the value is then dropped.
  bool Send(T value) {
    std::unique_lock lock(mu_);
    if (capacity_ > 0) {
      senders_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
      if (closed_) return false;
      Push(std::move(value));
      return true;
    }
    // Hand-over: one value in flight at a time, and its sender stays until taken.
    senders_.wait(lock, [&] { return closed_ || items_.empty(); });
    if (closed_) return false;
    Push(std::move(value));
    const uint64_t ticket = pushed_;
    senders_.wait(lock, [&] { return closed_ || taken_ >= ticket; });
    if (taken_ >= ticket) return true;
    // Closed while still queued: withdraw it. Values leave in ticket order, so
    // ours sits right after the ones taken before it.
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(ticket - taken_ - 1));
    return false;
  }

  // Never waits. At capacity 0 it succeeds only when a receiver is already
  // blocked in Receive and will take the value.
  bool TrySend(T value) {
    std::unique_lock lock(mu_);
    if (closed_) return false;
    const size_t room = capacity_ > 0 ? capacity_ : waiting_receivers_;
    if (items_.size() >= room) return false;
    Push(std::move(value));
    return true;
  }

  // Waits for a value; nullopt once the channel is closed and drained.
  std::optional<T> Receive() {
    std::unique_lock lock(mu_);
    ++waiting_receivers_;
    receivers_.wait(lock, [&] { return closed_ || !items_.empty(); });
    --waiting_receivers_;
    if (items_.empty()) return std::nullopt;
    return Pop(lock);
  }

  Received<T> TryReceive() {
    std::unique_lock lock(mu_);
    return TakeLocked(lock);
  }

  template <typename Rep, typename Period>
  Received<T> ReceiveFor(std::chrono::duration<Rep, Period> timeout) {
    return ReceiveUntil(std::chrono::steady_clock::now() + timeout);
  }

  Received<T> ReceiveUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    ++waiting_receivers_;
    receivers_.wait_until(lock, deadline, [&] { return closed_ || !items_.empty(); });
    --waiting_receivers_;
    return TakeLocked(lock);
  }

  // Idempotent. Blocked senders give up, blocked receivers drain then see closed.
  void Close() {
    std::vector<std::shared_ptr<detail::Waker>> wakers;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      wakers = wakers_;
    }
    senders_.notify_all();
    receivers_.notify_all();
    for (auto& w : wakers) w->Fire();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  // Values queued now (at capacity 0, a value whose sender waits for a taker).
  size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

  void AddWaker(const std::shared_ptr<detail::Waker>& w) {
    std::lock_guard lock(mu_);
    wakers_.push_back(w);
  }
  void RemoveWaker(const std::shared_ptr<detail::Waker>& w) {
    std::lock_guard lock(mu_);
    std::erase(wakers_, w);
  }

 private:
  void Push(T value) {
    items_.push_back(std::move(value));
    ++pushed_;
    receivers_.notify_one();
    for (auto& w : wakers_) w->Fire();
  }

  T Pop(std::unique_lock<std::mutex>& lock) {
    T value = std::move(items_.front());
    items_.pop_front();
    ++taken_;
    const bool wake = capacity_ == 0 || items_.size() <= wake_senders_at_;
    lock.unlock();
    // All, because hand-over senders wait for their own ticket.
    if (wake) senders_.notify_all();
    return value;
  }

  Received<T> TakeLocked(std::unique_lock<std::mutex>& lock) {
    if (!items_.empty()) return {RecvStatus::Value, Pop(lock)};
    if (closed_) return {RecvStatus::Closed, std::nullopt};
    return {RecvStatus::NotReady, std::nullopt};
  }

  const size_t capacity_;
  const size_t wake_senders_at_;
  mutable std::mutex mu_;
  std::condition_variable senders_;
  std::condition_variable receivers_;
  std::deque<T> items_;
  uint64_t pushed_ = 0;
  uint64_t taken_ = 0;
  size_t waiting_receivers_ = 0;
  bool closed_ = false;
  std::vector<std::shared_ptr<detail::Waker>> wakers_;
};

// The outcome of Select: which side became ready, and what it gave. A side that
// is chosen with an empty value was closed and drained.
template <typename A, typename B>
struct Selected {
  enum Which { First, Second, Timeout } which = Timeout;
  std::optional<A> first;
  std::optional<B> second;
};

// Takes from whichever channel is ready first; when both are, the first wins.
// Without a deadline it waits as long as it takes.
template <typename A, typename B>
Selected<A, B> Select(Channel<A>& a, Channel<B>& b,
                      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
  auto waker = std::make_shared<detail::Waker>();
  a.AddWaker(waker);
  b.AddWaker(waker);
  struct Unregister {
    Channel<A>& a;
    Channel<B>& b;
    std::shared_ptr<detail::Waker>& w;
    ~Unregister() {
      a.RemoveWaker(w);
      b.RemoveWaker(w);
    }
  } unregister{a, b, waker};

  for (;;) {
    {
      // Reset before looking, so a value that arrives after the look still wakes us.
      std::lock_guard lock(waker->mu);
      waker->fired = false;
    }
    if (auto r = a.TryReceive(); r.status != RecvStatus::NotReady) {
      return {Selected<A, B>::First, std::move(r.value), std::nullopt};
    }
    if (auto r = b.TryReceive(); r.status != RecvStatus::NotReady) {
      return {Selected<A, B>::Second, std::nullopt, std::move(r.value)};
    }
    std::unique_lock lock(waker->mu);
    if (deadline) {
      if (!waker->cv.wait_until(lock, *deadline, [&] { return waker->fired; })) {
        return {Selected<A, B>::Timeout, std::nullopt, std::nullopt};
      }
    } else {
      waker->cv.wait(lock, [&] { return waker->fired; });
    }
  }
}

template <typename A, typename B, typename Rep, typename Period>
Selected<A, B> SelectFor(Channel<A>& a, Channel<B>& b, std::chrono::duration<Rep, Period> timeout) {
  return Select(a, b, std::chrono::steady_clock::now() + timeout);
}

}  // namespace rz::util
