// How a run ends. One routine ends the process: it writes the run's last text
// (standard output first, then standard error), flushes both streams and exits
// with the status, without static destructors, since worker threads may still
// run. main decides every ending through it; the first caller wins and any
// later one (another thread, the signal watcher) waits for the process to go.
//
// Every thread the program starts runs its entry through Guarded: a failure
// thrown there ends the run like one of the main thread, with "Error: <what>!"
// and status 1, instead of std::terminate.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace rz::util {

[[noreturn]] void EndRun(int status, std::string_view out = {}, std::string_view err = {});

// The line of a failure nobody could take back.
std::string FailureLine(std::string_view what);

// EndRun(1, FailureLine(what)), then detail on lines of its own.
[[noreturn]] void EndRunWithFailure(std::string_view what, std::string_view detail = {});

// entry, wrapped so that what it throws ends the run with the failure line.
template <typename Entry>
auto Guarded(Entry entry) {
  return [entry = std::move(entry)]() mutable {
    try {
      entry();
    } catch (const std::exception& failure) {
      EndRunWithFailure(failure.what());
    }
  };
}

}  // namespace rz::util
