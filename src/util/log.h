// The diagnostic log. A logger turns a call into one record and hands it to its
// own writer thread, which writes it whole to each destination (stdout, stderr,
// a rotating file) before the caller goes on. The default logger writes nothing
// until --debug turns it on; then a disabled check costs one comparison, because
// the RZ_* macros test the level before any argument is formatted.
#pragma once

#include <fmt/format.h>
#include <fmt/printf.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rz::log {

enum Level : uint8_t { DEBUG = 0, INFO = 1, WARN = 2, ERROR = 3, FATAL = 4, PANIC = 5 };

using Handler = uint8_t;
inline constexpr Handler HandlerNone = 0;
inline constexpr Handler HandlerStdout = 1;
inline constexpr Handler HandlerStderr = 2;
inline constexpr Handler HandlerFile = 4;

enum RotateStrategy : uint8_t {
  RotateNone = 0,
  RotateDaily = 1,
  RotateHourly = 2,
  RotateMinutely = 3,
  RotateBySize = 4,
};

// Where a record comes from, filled in at the call site by the macros
// (__FILE__, __LINE__, __func__; inside a lambda the function reads "operator()").
struct Caller {
  const char* file = "";
  int line = 0;
  const char* function = "???";
};

// Level names, indexed by the level value: "DEBUG" ... "PANIC".
const char* LevelName(Level level);

// The keys of the record layout and the default order of the fields.
inline constexpr const char* kFmtLevel = "level";        // "[DEBUG]"
inline constexpr const char* kFmtLocalTime = "ltime";    // "2006-01-02 15:04:05.000000"
inline constexpr const char* kFmtTime = "time";          // "2006-01-02 15:04:05"
inline constexpr const char* kFmtLocation = "location";  // "file.cpp:12:func:"
inline constexpr const char* kFmtMessage = "msg";
std::vector<std::string> DefaultLogFormat();

// Size-rotated file names: "%dB", "%dkB", "%dMB", "%dGB" or "SUPER-LARGE".
std::string getSizeString(int64_t n);
// rotating-1GB.0.log -> rotating-1GB.1.log; a part that is no number counts as 0.
std::string getNextFileName(const std::string& name);
// The file's size and true, or -1 and false when it cannot be looked up.
std::pair<int64_t, bool> getFileInfo(const std::string& path);

// Where the time of a record comes from; replaceable so tests can fix it.
using Clock = std::function<std::chrono::system_clock::time_point()>;

class Logger {
 public:
  // Writes nothing (handler 0) at level DEBUG with the default format until
  // configured. The writer thread starts with the first record that passes.
  Logger();
  // Stops the writer thread; no call may be in flight.
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Setters take effect from the next record on; meant for start-up.
  void SetHandler(Handler handler);
  void SetLogLevel(Level level);
  void SetLogDir(std::string dir);
  void SetLogFormat(std::vector<std::string> format);
  void SetRotateType(RotateStrategy type);
  void SetRotateSize(int64_t size);
  void SetClock(Clock clock);
  // The streams behind HandlerStdout and HandlerStderr (stdout and stderr
  // unless replaced); never closed by the logger.
  void SetStandardStreams(std::FILE* out, std::FILE* err);
  // For a run whose standard output carries data (an object's bytes): the
  // records meant for standard output go to standard error instead.
  void KeepOffStandardOutput();
  Handler GetHandler() const { return handler_.load(std::memory_order_relaxed); }

  // The file settings as the file writer settled them (defaults stored back),
  // and the current file name.
  std::string LogDir() const;
  RotateStrategy RotateType() const;
  int64_t RotateSize() const;
  std::string LogFile() const;

  // One comparison: the gate is above PANIC while the handler is 0.
  bool Enabled(Level level) const { return level >= gate_.load(std::memory_order_relaxed); }

  // printf-style record; "\n" is appended to the message.
  template <typename... Args>
  void Logf(Level level, const Caller& caller, std::string_view format, const Args&... args) {
    if (!Enabled(level)) return;
    Write(level, caller, fmt::sprintf(format, args...) + "\n");
  }

  // The values in their default text form joined by single blanks, then "\n".
  template <typename... Args>
  void Log(Level level, const Caller& caller, const Args&... args) {
    if (!Enabled(level)) return;
    Write(level, caller, Concat(args...) + "\n");
  }

  template <typename... Args>
  static std::string Concat(const Args&... args) {
    std::ostringstream out;
    out << std::boolalpha;
    bool first = true;
    ((out << (first ? "" : " ") << args, first = false), ...);
    return out.str();
  }

  // Formats and writes one record whose message is already rendered; returns
  // after the writer thread has written it everywhere.
  void Write(Level level, const Caller& caller, const std::string& message);

 private:
  static constexpr uint8_t kGateClosed = PANIC + 1;
  void UpdateGate();

  struct Impl;
  std::atomic<Handler> handler_{HandlerNone};
  std::atomic<uint8_t> threshold_{DEBUG};
  std::atomic<uint8_t> gate_{kGateClosed};
  std::unique_ptr<Impl> impl_;
};

// gDefaultLogger: the process-wide logger, made on first use and never
// destroyed, so threads may still log while the process exits.
Logger& DefaultLogger();

// Logs at PANIC (if enabled) and then throws rz::FatalFailure with the message.
[[noreturn]] void PanicWith(Logger& logger, const Caller& caller, const std::string& message);

}  // namespace rz::log

#define RZ_LOG_CALLER ::rz::log::Caller{__FILE__, __LINE__, __func__}

// Formatted forms on a given logger; arguments are evaluated only when enabled.
#define RZ_LOGF_TO(logger, level, ...)                                      \
  do {                                                                      \
    auto& rz_logger_ = (logger);                                            \
    if (rz_logger_.Enabled(level)) rz_logger_.Logf(level, RZ_LOG_CALLER, __VA_ARGS__); \
  } while (0)
#define RZ_LOG_TO(logger, level, ...)                                       \
  do {                                                                      \
    auto& rz_logger_ = (logger);                                            \
    if (rz_logger_.Enabled(level)) rz_logger_.Log(level, RZ_LOG_CALLER, __VA_ARGS__); \
  } while (0)

// Package-level functions on the default logger.
#define RZ_DEBUGF(...) RZ_LOGF_TO(::rz::log::DefaultLogger(), ::rz::log::DEBUG, __VA_ARGS__)
#define RZ_INFOF(...) RZ_LOGF_TO(::rz::log::DefaultLogger(), ::rz::log::INFO, __VA_ARGS__)
#define RZ_WARNF(...) RZ_LOGF_TO(::rz::log::DefaultLogger(), ::rz::log::WARN, __VA_ARGS__)
#define RZ_ERRORF(...) RZ_LOGF_TO(::rz::log::DefaultLogger(), ::rz::log::ERROR, __VA_ARGS__)
#define RZ_FATALF(...) RZ_LOGF_TO(::rz::log::DefaultLogger(), ::rz::log::FATAL, __VA_ARGS__)
#define RZ_DEBUG(...) RZ_LOG_TO(::rz::log::DefaultLogger(), ::rz::log::DEBUG, __VA_ARGS__)
#define RZ_INFO(...) RZ_LOG_TO(::rz::log::DefaultLogger(), ::rz::log::INFO, __VA_ARGS__)
#define RZ_WARN(...) RZ_LOG_TO(::rz::log::DefaultLogger(), ::rz::log::WARN, __VA_ARGS__)
#define RZ_FATAL(...) RZ_LOG_TO(::rz::log::DefaultLogger(), ::rz::log::FATAL, __VA_ARGS__)
// Always raise a fatal failure, logged or not; its text is the message.
#define RZ_PANICF_TO(logger, ...) ::rz::log::PanicWith((logger), RZ_LOG_CALLER, ::fmt::sprintf(__VA_ARGS__))
#define RZ_PANIC_TO(logger, ...) \
  ::rz::log::PanicWith((logger), RZ_LOG_CALLER, ::rz::log::Logger::Concat(__VA_ARGS__))
#define RZ_PANICF(...) RZ_PANICF_TO(::rz::log::DefaultLogger(), __VA_ARGS__)
#define RZ_PANIC(...) RZ_PANIC_TO(::rz::log::DefaultLogger(), __VA_ARGS__)
