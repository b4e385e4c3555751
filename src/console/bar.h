// The console progress bar of one large transfer: at most 30 marks redrawn in
// place on one line, then the count of finished units. On a terminal narrower
// than the line, the bar gets fewer cells (then loses its marks, then its
// label), so the line never reaches the last column: a line that does wraps,
// and every redraw then starts a new line. It registers with the
// clean-up registry, so an interrupt leaves its last state on a line of its own.
// Thread-safe: Finish and Exit serialise on the bar's lock, so lines never interleave.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

// The columns of the display the bar is drawn on, asked at each redraw (the
// window may change size); nothing when unknown, e.g. not a terminal, and then
// the line is drawn whole.
using BarWidth = std::function<std::optional<int>()>;

// The line a redraw shows, without the carriage return: "%s |%s%s| %d/%d" when
// it fits in width - 1 columns or the width is unknown; otherwise the bar has
// fewer cells (the marks scaled to them), or, when not even a few cells fit,
// the label and the count alone, then the count alone, cut if need be.
std::string BarLine(const std::string& prefix, int64_t marks, int64_t cells, int64_t finish, int64_t total,
                    std::optional<int> width);

class Bar final : public util::CompleteFuncInter {
 public:
  // A quiet bar does nothing and has no id. Otherwise a total below 1 fails
  // with "Bar Init: Invalid arguments!".
  // Without a width function the bar asks the terminal on standard output.
  static Result<std::shared_ptr<Bar>> NewBar(int64_t total, std::string prefix, bool quiet,
                                             BarWriter writer = nullptr, BarWidth width = nullptr);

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
  BarWidth width_;
  size_t lastLength_ = 0;  // of the previous line, which a shorter one must cover
};

}  // namespace rz::console
