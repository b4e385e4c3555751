// The probe's log: one file per run in the current folder, named by the time
// of the run, that receives every section of the report. When the file cannot
// be created the console takes its place, and what would have gone to both is
// written there once. Used from the main thread only.
#pragma once

#include <fmt/printf.h>

#include <string>
#include <string_view>

#include "util/file.h"

namespace rz::probe {

struct probeLog {
  util::File logFd;         // not open: the log is standard output
  std::string logName;      // empty when creating the file failed
  bool createLogFileError = false;
  std::string folder;       // where the file was made, ending with the separator
  bool holding = false;     // console log text is kept in held for now
  std::string held;
};

// The process-wide log.
probeLog& pLog();

// "moxprobe" + local time as YYYY-MM-DD_hh_mm_ss + "_" + a number from 0 to
// 99999 + ".log", created or truncated in the current folder (or in folder).
// Replaces the previous log of the process.
void createLogFile();
void createLogFileIn(const std::string& folder);

// To the log only.
void logText(std::string_view text);
// To the log and, when the log is a file, to the console as well.
void tlogText(std::string_view text);

template <typename... Args>
void logging(std::string_view format, const Args&... args) {
  logText(fmt::sprintf(format, args...));
}

template <typename... Args>
void Tlogging(std::string_view format, const Args&... args) {
  tlogText(fmt::sprintf(format, args...));
}

// While the log is the console and the waiting indicator redraws its line,
// the log's text waits here and comes out, in order, when released.
void holdConsoleLog();
void releaseConsoleLog();

// Console only: where the log file is, nothing when there is none.
void PrintLogInfo();

}  // namespace rz::probe
