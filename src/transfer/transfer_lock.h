// One transfer per destination at a time: a transfer holds an exclusive lock
// on a file for its whole life, and a second process that asks for the same
// transfer is refused at once instead of writing into the first one's file.
// The system drops the lock with its process, so there is nothing to clean up.
#pragma once

#include <memory>
#include <string>

#include "util/error.h"

namespace rz::transfer {

class TransferLock {
 public:
  TransferLock() = default;
  TransferLock(TransferLock&& other) noexcept;
  TransferLock& operator=(TransferLock&& other) noexcept;
  TransferLock(const TransferLock&) = delete;
  TransferLock& operator=(const TransferLock&) = delete;
  // Removes the file when it is still the locked one, then drops the lock.
  ~TransferLock();

  // Locks path (made with mode when missing); destination names the transfer's
  // target in the message of a refusal.
  static Result<TransferLock> Acquire(const std::string& path, const std::string& destination, unsigned mode = 0600);

  // Locks the destination lock of target (DestinationLockPath). An interrupt
  // ends the process without running destructors, so the lock file is also
  // removed then, through the clean-up registry: nothing is left beside
  // target but what a resume needs.
  static Result<TransferLock> AcquireDestination(const std::string& target);

  // The locked file, open read-write; -1 when nothing is held.
  int fd() const;

 private:
  struct Held;
  std::shared_ptr<Held> held_;
  bool registered_ = false;
};

// The refusal a second process gets.
Error TransferBusy(const std::string& destination);

// Where the lock of a download into target lives: beside target, so that two
// runs with different configuration folders (and so different records) still
// meet there, and only one of them writes the file that becomes target.
std::string DestinationLockPath(const std::string& target);
// The lock file's name without its id (a lower-case hex MD5 of the target).
inline constexpr const char* kDestinationLockPrefix = "rirazo.lock.";

// Where the lock of the record contentId lives: beside the record folder, so
// the folder holds records only.
std::string RecordLockPath(const std::string& recordFolder, const std::string& contentId);

}  // namespace rz::transfer
