#include "transfer/transfer_lock.h"

#include <fmt/printf.h>

#include <utility>

#include "platform/platform.h"
#include "util/fs.h"
#include "util/md5.h"

namespace rz::transfer {


TransferLock::TransferLock(TransferLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

TransferLock& TransferLock::operator=(TransferLock&& other) noexcept {
  if (this != &other) {
    platform::RemoveAndUnlock(fd_, path_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

TransferLock::~TransferLock() { platform::RemoveAndUnlock(fd_, path_); }

Result<TransferLock> TransferLock::Acquire(const std::string& path, const std::string& destination, unsigned mode) {
  auto attempt = platform::TryLockFile(path, mode);
  if (attempt.busy) return std::unexpected(TransferBusy(destination));
  if (attempt.fd < 0) return std::unexpected(Error::Message(attempt.error));
  TransferLock lock;
  lock.fd_ = attempt.fd;
  lock.path_ = path;
  return lock;
}

Error TransferBusy(const std::string& destination) {
  return Error::Message(
      fmt::sprintf("Another rirazo process is transferring to %s; try again when it has finished", destination));
}

std::string DestinationLockPath(const std::string& target) {
  return util::TextOf(util::PathOf(target).parent_path() / (kDestinationLockPrefix + util::StringMd5(target)));
}

std::string RecordLockPath(const std::string& recordFolder, const std::string& contentId) {
  return util::TextOf(util::PathOf(recordFolder).parent_path() / "locks" / contentId);
}

}  // namespace rz::transfer
