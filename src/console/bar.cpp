#include "console/bar.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

#include "platform/terminal.h"
#include "util/random.h"

namespace rz::console {

namespace {

constexpr int64_t kMaxWidth = 30;
// A bar of fewer cells tells less than the count beside it.
constexpr int64_t kMinCells = 4;
constexpr int kStdout = 1;

// Columns a text takes: one per character, the labels being plain text.
int64_t Columns(std::string_view text) {
  return std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

std::string Drawn(const std::string& prefix, int64_t marks, int64_t cells, const std::string& count) {
  return fmt::sprintf("%s |%s%s| %s", prefix, std::string(static_cast<size_t>(marks), '#'),
                      std::string(static_cast<size_t>(cells - marks), ' '), count);
}

void WriteStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

struct DefaultWriter {
  std::mutex mu;
  BarWriter writer = WriteStdout;
};

DefaultWriter& Default() {
  static DefaultWriter* d = new DefaultWriter();  // bars may draw while the process exits
  return *d;
}

}  // namespace

std::string BarLine(const std::string& prefix, int64_t marks, int64_t cells, int64_t finish, int64_t total,
                    std::optional<int> width) {
  const std::string count = fmt::sprintf("%d/%d", finish, total);
  std::string whole = Drawn(prefix, marks, cells, count);
  if (!width) return whole;
  const int64_t room = *width - 1;
  if (Columns(whole) <= room) return whole;
  const int64_t fewer = room - (Columns(prefix) + 4 + Columns(count));
  if (fewer >= kMinCells) return Drawn(prefix, marks * fewer / cells, fewer, count);
  if (Columns(prefix) + 1 + Columns(count) <= room) return prefix + " " + count;
  // Part of a number would show a wrong one.
  if (Columns(count) <= room) return count;
  return "";
}

BarWriter SetBarWriter(BarWriter writer) {
  if (!writer) writer = WriteStdout;
  auto& d = Default();
  std::lock_guard lock(d.mu);
  return std::exchange(d.writer, std::move(writer));
}

Result<std::shared_ptr<Bar>> Bar::NewBar(int64_t total, std::string prefix, bool quiet, BarWriter writer,
                                         BarWidth width) {
  std::shared_ptr<Bar> bar(new Bar());
  bar->quiet = quiet;
  if (quiet) return bar;
  if (total < 1) return std::unexpected(Error::Message("Bar Init: Invalid arguments!"));
  if (total > kMaxWidth) {
    bar->totalBar = kMaxWidth;
    bar->eachOutNeedNum = static_cast<float>(kMaxWidth) / static_cast<float>(total);
  } else {
    bar->totalBar = total;
    bar->eachOutNeedNum = 1;
  }
  bar->total = total;
  bar->barId = prefix + std::to_string(static_cast<int64_t>(std::time(nullptr))) +
               std::to_string(util::RandomIntn(100000)) + std::to_string(total);
  bar->prefix = std::move(prefix);
  if (!writer) {
    auto& d = Default();
    std::lock_guard lock(d.mu);
    writer = d.writer;
  }
  bar->writer_ = std::move(writer);
  if (!width) width = [] { return platform::TerminalColumns(kStdout); };
  bar->width_ = std::move(width);
  return bar;
}

void Bar::Finish(int64_t n) {
  if (quiet) return;
  std::lock_guard lock(rwmutex);
  finish = n;
  // Any mark count past the width behaves alike; capping it keeps the cast defined.
  const float exact = static_cast<float>(n) * eachOutNeedNum;
  const int64_t marks =
      exact >= static_cast<float>(totalBar + 1) ? totalBar + 1 : static_cast<int64_t>(exact);
  if (marks > outputNum && !exited) {
    outputNum = std::min(marks, totalBar);
    Draw(false);
  }
}

Error Bar::Exit() {
  if (quiet) return {};
  std::lock_guard lock(rwmutex);
  exited = true;
  if (haveShow) Draw(true);
  return {};
}

Result<std::string> Bar::GetId() {
  if (barId.empty()) return std::unexpected(Error::Message("the id of bar is empty!"));
  return barId;
}

void Bar::Draw(bool final) {
  haveShow = true;
  const std::optional<int> columns = width_();
  std::string line = BarLine(prefix, outputNum, totalBar, finish, total, columns);
  const auto length = static_cast<size_t>(Columns(line));
  // The carriage return keeps the tail of a longer line drawn before (a smaller
  // count at the end, a window made narrower): blank it, within the room.
  // Only a terminal shows it; elsewhere the text stays as it was.
  if (columns) {
    const size_t cover = std::min(lastLength_, static_cast<size_t>(std::max(*columns - 1, 0)));
    if (length < cover) line.append(cover - length, ' ');
  }
  lastLength_ = length;
  line.insert(0, "\r");
  if (final) line += "\n";
  writer_(line);
}

}  // namespace rz::console
