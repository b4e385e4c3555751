// The diagnostic log. A logger turns a call into one record and hands it to its
// own writer thread, which writes it whole to each destination (stdout, stderr,
// a rotating file) before the caller goes on. The default logger writes nothing
// until --debug turns it on; then a disabled check costs one comparison, because
// the RZ_* macros test the level before any argument is formatted.
#pragma once

#include <fmt/format.h>
#include <fmt/printf.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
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

// Where a record comes from, filled in at the call site by the macros.
struct Caller {
  const char* file = "";
  int line = 0;
  const char* function = "???";
};

// Level names, indexed by the level value.
const char* LevelName(Level level);

// "%dB", "%dkB", "%dMB", "%dGB" or "SUPER-LARGE" for a size in bytes.
std::string getSizeString(int64_t n);
// rotating-1GB.0.log -> rotating-1GB.1.log
std::string getNextFileName(const std::string& name);

class Logger {
 public:
  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Plain stores, meant for start-up before anything logs.
  void SetHandler(Handler handler) { handler_.store(handler, std::memory_order_relaxed); }
  void SetLogLevel(Level level) { threshold_.store(level, std::memory_order_relaxed); }
  void SetLogDir(std::string dir);
  void SetLogFormat(std::vector<std::string> format);
  void SetRotateType(RotateStrategy type);
  void SetRotateSize(int64_t size);

  bool Enabled(Level level) const {
    return handler_.load(std::memory_order_relaxed) != HandlerNone &&
           level >= threshold_.load(std::memory_order_relaxed);
  }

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
  struct Impl;
  std::atomic<Handler> handler_{HandlerNone};
  std::atomic<uint8_t> threshold_{DEBUG};
  std::unique_ptr<Impl> impl_;
};

// gDefaultLogger: the process-wide logger, made on first use.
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
// Always raises a fatal failure, logged or not.
#define RZ_PANICF(...) \
  ::rz::log::PanicWith(::rz::log::DefaultLogger(), RZ_LOG_CALLER, ::fmt::sprintf(__VA_ARGS__))
