/*
 * Takes the exclusive file locks that keep two transfers apart, and drops them again. Acquire asks
 * the platform for the lock and turns a busy file into the TransferBusy refusal.
 * AcquireDestination also enters the shared Held into the clean-up registry, so the lock file is
 * removed on an interrupt as well as by the destructor. The destructor takes the entry out of the
 * registry first, then releases.
 */
#include "transfer/transfer_lock.h"

#include <fmt/printf.h>

#include <mutex>
#include <utility>

#include "platform/platform.h"
#include "util/finisher.h"
#include "util/fs.h"
#include "util/md5.h"

namespace rz::transfer {

// The held lock, shared with the clean-up registry while registered; whoever
// comes first (the owner's destructor or an interrupt) removes and unlocks.
struct TransferLock::Held final : util::CompleteFuncInter {
  std::mutex mutex;
  int fd = -1;
  std::string path;

  void Release() {
    // The mutex and the exchange to -1 let the destructor and an interrupt each call Release, and
    // fd() then reports -1.
    std::lock_guard lock(mutex);
    platform::RemoveAndUnlock(std::exchange(fd, -1), path);
  }
  Error Exit() override {
    Release();
    return {};
  }
  Result<std::string> GetId() override { return "lock " + path; }
};

TransferLock::TransferLock(TransferLock&& other) noexcept
    : held_(std::move(other.held_)), registered_(std::exchange(other.registered_, false)) {}

TransferLock& TransferLock::operator=(TransferLock&& other) noexcept {
  if (this != &other) {
    // old takes over this object's previous lock, and its destructor releases it when the block
    // ends.
    TransferLock old(std::move(*this));
    held_ = std::move(other.held_);
    registered_ = std::exchange(other.registered_, false);
  }
  return *this;
}

TransferLock::~TransferLock() {
  if (!held_) return;
  if (registered_) (void)util::GFinisher().Remove(*held_);
  held_->Release();
}

int TransferLock::fd() const { return held_ ? held_->fd : -1; }

Result<TransferLock> TransferLock::Acquire(const std::string& path, const std::string& destination, unsigned mode) {
  auto attempt = platform::TryLockFile(path, mode);
  if (attempt.busy) return std::unexpected(TransferBusy(destination));
  if (attempt.fd < 0) return std::unexpected(Error::Message(attempt.error));
  TransferLock lock;
  lock.held_ = std::make_shared<Held>();
  lock.held_->fd = attempt.fd;
  lock.held_->path = path;
  return lock;
}

Result<TransferLock> TransferLock::AcquireDestination(const std::string& target) {
  auto lock = Acquire(DestinationLockPath(target), target);
  if (!lock) return lock;
  // registered_ is true only when Insert's result tests false, and only then does the destructor
  // remove the entry.
  lock->registered_ = !util::GFinisher().Insert(lock->held_);
  return lock;
}

Error TransferBusy(const std::string& destination) {
  return Error::Message(
      fmt::sprintf("Another rirazo process is transferring to %s; try again when it has finished", destination));
}

std::string DestinationLockPath(const std::string& target) {
  // For example, target "/data/a.bin" gives "/data/rirazo.lock." followed by the MD5 of
  // "/data/a.bin".
  return util::TextOf(util::PathOf(target).parent_path() / (kDestinationLockPrefix + util::StringMd5(target)));
}

std::string RecordLockPath(const std::string& recordFolder, const std::string& contentId) {
  // For example, recordFolder "/cfg/records" gives "/cfg/locks/<contentId>".
  return util::TextOf(util::PathOf(recordFolder).parent_path() / "locks" / contentId);
}

}  // namespace rz::transfer
