// The console progress bar of one large transfer: at most 30 marks redrawn in
// place on one line, then the count of finished units. It registers with the
// clean-up registry, so an interrupt leaves its last state on a line of its own.
// Thread-safe: Finish and Exit serialise on the bar's lock, so lines never interleave.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/finisher.h"

namespace rz::console {

// Where bar text goes; each call gets one whole redraw.
using BarWriter = std::function<void(std::string_view text)>;

// The writer new bars take when NewBar is given none: standard output unless
// replaced. Returns the previous one; an empty function restores the default.
BarWriter SetBarWriter(BarWriter writer);

class Bar final : public util::CompleteFuncInter {
 public:
  // A quiet bar does nothing and has no id. Otherwise a total below 1 fails
  // with "Bar Init: Invalid arguments!".
  static Result<std::shared_ptr<Bar>> NewBar(int64_t total, std::string prefix, bool quiet,
                                             BarWriter writer = nullptr);

  // Records n finished units; redraws only when that adds a mark, and never
  // after Exit: an interrupt's final line stays the last thing the bar printed
  // while workers still report.
  void Finish(int64_t n);
  // Draws the final line (with a line break) when the bar has ever drawn.
  Error Exit() override;
  // The id, or "the id of bar is empty!".
  Result<std::string> GetId() override;

  Bar(const Bar&) = delete;
  Bar& operator=(const Bar&) = delete;

 private:
  Bar() = default;
  void Draw(bool final);  // REQUIRES: rwmutex held

  float eachOutNeedNum = 0;
  int64_t totalBar = 0;
  int64_t total = 0;
  int64_t outputNum = 0;
  int64_t finish = 0;
  std::mutex rwmutex;  // every use is exclusive
  bool quiet = false;
  bool haveShow = false;
  bool exited = false;
  std::string barId;
  std::string prefix;
  BarWriter writer_;
};

}  // namespace rz::console
