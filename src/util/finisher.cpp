#include "util/finisher.h"

#include <mutex>

namespace rz::util {

Error Finisher::Insert(std::shared_ptr<CompleteFuncInter> object) {
  std::unique_lock lock(rwmutex_);
  auto id = object->GetId();
  if (!id) return id.error();
  queue_.insert_or_assign(std::move(*id), std::move(object));
  return {};
}

Error Finisher::Remove(CompleteFuncInter& object) {
  std::unique_lock lock(rwmutex_);
  auto id = object.GetId();
  if (!id) return id.error();
  queue_.erase(*id);
  return {};
}

Error Finisher::Execute() {
  std::shared_lock lock(rwmutex_);
  for (const auto& [id, object] : queue_) {
    if (Error err = object->Exit()) return err;
  }
  return {};
}

// Process-wide: the stop watcher runs it, and a stop ends the whole process.
Finisher& GFinisher() {
  static Finisher* finisher = new Finisher();  // the signal watcher may use it while the process exits
  return *finisher;
}

}  // namespace rz::util
