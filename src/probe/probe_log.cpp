/*
 * Keeps the probe's single log in a process-wide record. createLogFileIn resets that record and
 * opens a file with a time-stamped, randomised name. Every later logText or tlogText goes to that
 * file, or to the console when there is none. While the log is held, console-bound text
 * accumulates, and releaseConsoleLog writes it out in order. PrintLogInfo tells the user where the
 * file is.
 */
#include "probe/probe_log.h"


#include <cerrno>
#include <ctime>

#include "platform/files.h"
#include "console/output.h"
#include "platform/platform.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/random.h"
#include "util/timeutil.h"

namespace rz::probe {

using namespace rz::console;

namespace {

std::string WithSeparator(std::string folder) {
  const std::string& sep = util::OsPathSeparator();
  // Appending only when the separator is missing keeps a folder given as "./" from getting a
  // doubled one.
  if (!folder.ends_with(sep)) folder += sep;
  return folder;
}

}  // namespace

// Process-wide: a run probes once and keeps one log file, written by the
// check and by the network test alike.
probeLog& pLog() {
  static probeLog log;
  return log;
}

void createLogFile() {
  auto cwd = platform::CurrentDir();
  createLogFileIn(cwd ? *cwd : std::string("./"));
}

void createLogFileIn(const std::string& folder) {
  probeLog& log = pLog();
  // Resetting first clears the error flag, name, folder and held text of any earlier log, so a
  // failed creation leaves a record that reports only the error.
  log = probeLog{};
  const std::string name =
      "moxprobe" + util::TranTimestamptoLocalTime(static_cast<int64_t>(std::time(nullptr)), "%Y-%m-%d_%H_%M_%S") +
      "_" + std::to_string(util::RandomIntn(100000)) + ".log";
  const std::string dir = WithSeparator(folder);
  // A link planted under the log's name is not followed.
  auto file = util::File::Open(
      dir + name, platform::kOpenWrite | platform::kOpenCreate | platform::kOpenTruncate | platform::kOpenNoFollow, 0644);
  if (!file) {
    RZ_INFOF("create probe log failed: %s", file.error().text());
    // With this flag set, logText falls back to the console, tlogText stops echoing, and
    // PrintLogInfo prints nothing.
    log.createLogFileError = true;
    return;
  }
  log.logFd = std::move(*file);
  log.logName = name;
  log.folder = dir;
}

void logText(std::string_view text) {
  probeLog& log = pLog();
  if (!log.logFd.is_open()) {
    if (log.holding) {
      log.held += text;
      return;
    }
    return console::WriteConsole(text);
  }
  // A full disk loses the log, never the console report.
  (void)platform::WriteAll(log.logFd.fd(), text.data(), text.size());
}

void tlogText(std::string_view text) {
  logText(text);
  // Without a file, logText has already written the text to the console (or held it), so echoing
  // here would print it twice.
  if (!pLog().createLogFileError && pLog().logFd.is_open()) console::WriteConsole(text);
}

void holdConsoleLog() { pLog().holding = true; }

void releaseConsoleLog() {
  probeLog& log = pLog();
  log.holding = false;
  // The held text is moved out and the flag cleared before writing, so logText sends it to its
  // destination instead of holding it again.
  std::string text = std::move(log.held);
  log.held.clear();
  if (!text.empty()) logText(text);
}

void PrintLogInfo() {
  const probeLog& log = pLog();
  if (log.createLogFileError || log.logName.empty()) return;
  console::WriteConsole(fmt::sprintf("\n此次测试的日志保存于: %s%s\n\n", log.folder, log.logName));
}

}  // namespace rz::probe
