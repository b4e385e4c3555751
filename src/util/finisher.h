// The clean-up registry run on interrupt. Large transfers register what must
// reach the disk or the console before the process dies (breakpoint records,
// progress bars); the signal watcher runs every registered Exit() once.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "util/error.h"

namespace rz::util {

// An object with a clean-up action. Its id is its key in the registry; an
// object without an id answers an error. Exit() must not call back into the
// registry.
class CompleteFuncInter {
 public:
  virtual ~CompleteFuncInter() = default;
  virtual Error Exit() = 0;
  virtual Result<std::string> GetId() = 0;
};

// Thread-safe. Execute holds the shared lock for its whole walk, so Insert and
// Remove wait until every clean-up action has run.
class Finisher {
 public:
  Finisher() = default;
  Finisher(const Finisher&) = delete;
  Finisher& operator=(const Finisher&) = delete;

  // Registers the object under its id, replacing one with the same id; the
  // id's error when it has none.
  Error Insert(std::shared_ptr<CompleteFuncInter> object);
  // Drops the entry under the object's id (none is fine); the id's error when
  // it has none.
  Error Remove(CompleteFuncInter& object);
  // Calls Exit on every registered object, in no particular order, and stops
  // at the first error. Objects stay registered.
  Error Execute();

 private:
  std::unordered_map<std::string, std::shared_ptr<CompleteFuncInter>> queue_;
  std::shared_mutex rwmutex_;
};

// The process-wide registry; it always exists and is never destroyed.
Finisher& GFinisher();

}  // namespace rz::util
