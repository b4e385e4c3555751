// Part-sized buffers reused across the parts of one upload. Each is allocated
// once (on huge pages where the system has them), uninitialised, and comes back
// when its part is done (or dropped), so a large upload neither clears nor
// faults in a fresh buffer for every part, and its memory stays at count
// buffers however many parts there are.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "platform/platform.h"
#include "util/channel.h"

namespace rz::transfer {

class PartBuffers {
 public:
  // A buffer on loan; destroying it gives it back.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept : owner_(other.owner_), data_(other.data_), size_(other.size_) {
      other.owner_ = nullptr;
      other.data_ = nullptr;
    }
    Lease& operator=(Lease&& other) noexcept {
      if (this != &other) {
        Release();
        owner_ = other.owner_;
        data_ = other.data_;
        size_ = other.size_;
        other.owner_ = nullptr;
        other.data_ = nullptr;
      }
      return *this;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { Release(); }

    char* data() const { return data_; }
    // The bytes in use: set by whoever fills the buffer.
    size_t size() const { return size_; }
    void resize(size_t size) { size_ = size; }
    std::string_view view() const { return {data_, size_}; }
    // Gives the buffer back early (idempotent).
    void Release() {
      if (owner_ != nullptr && data_ != nullptr) owner_->free_.Send(data_);
      owner_ = nullptr;
      data_ = nullptr;
      size_ = 0;
    }

   private:
    friend class PartBuffers;
    Lease(PartBuffers* owner, char* data) : owner_(owner), data_(data) {}
    PartBuffers* owner_ = nullptr;
    char* data_ = nullptr;
    size_t size_ = 0;
  };

  // REQUIRES: count >= 1; every Lease is gone before the PartBuffers is.
  PartBuffers(size_t count, size_t bufferSize) : free_(count), count_(count), bufferSize_(bufferSize) {}
  ~PartBuffers() {
    while (true) {
      auto got = free_.TryReceive();
      if (!got.value) break;
      platform::FreeLargeBuffer(*got.value, bufferSize_);
    }
  }
  PartBuffers(const PartBuffers&) = delete;
  PartBuffers& operator=(const PartBuffers&) = delete;

  // A free buffer, a new one while fewer than count exist, else waits for one.
  // Called from one thread only. Throws std::bad_alloc when no memory is left.
  Lease Take() {
    auto got = free_.TryReceive();
    if (got.value) return Lease(this, *got.value);
    if (made_ < count_) {
      char* fresh = platform::AllocateLargeBuffer(bufferSize_);
      if (fresh == nullptr) throw std::bad_alloc();
      ++made_;
      return Lease(this, fresh);
    }
    return Lease(this, *free_.Receive());
  }

  // A free buffer or a new one while fewer than count exist; none when every
  // buffer is on loan. Called from the taking thread only.
  std::optional<Lease> TryTake() {
    auto got = free_.TryReceive();
    if (got.value) return Lease(this, *got.value);
    if (made_ < count_) return Take();
    return std::nullopt;
  }

  size_t bufferSize() const { return bufferSize_; }

 private:
  util::Channel<char*> free_;
  size_t count_;
  size_t bufferSize_;
  size_t made_ = 0;  // only the taking thread counts
};

}  // namespace rz::transfer
