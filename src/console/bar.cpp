#include "console/bar.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

#include "util/random.h"

namespace rz::console {

namespace {

constexpr int64_t kMaxWidth = 30;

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

BarWriter SetBarWriter(BarWriter writer) {
  if (!writer) writer = WriteStdout;
  auto& d = Default();
  std::lock_guard lock(d.mu);
  return std::exchange(d.writer, std::move(writer));
}

Result<std::shared_ptr<Bar>> Bar::NewBar(int64_t total, std::string prefix, bool quiet, BarWriter writer) {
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
  std::string line = "\r" + fmt::sprintf("%s |%s%s| %d/%d", prefix, std::string(static_cast<size_t>(outputNum), '#'),
                                         std::string(static_cast<size_t>(totalBar - outputNum), ' '), finish, total);
  if (final) line += "\n";
  writer_(line);
}

}  // namespace rz::console
