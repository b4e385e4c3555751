#include "util/log.h"

#include <cstdio>
#include <mutex>

#include "util/error.h"

namespace rz::log {

namespace {
constexpr const char* kLevelNames[] = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL", "PANIC"};
}

const char* LevelName(Level level) { return level <= PANIC ? kLevelNames[level] : "???"; }

std::string getSizeString(int64_t n) {
  if (n < 0) return fmt::format("{}", n);
  if (n < 1024) return fmt::format("{}B", n);
  if (n < 1048576) return fmt::format("{}kB", n / 1024);
  if (n < 1073741824) return fmt::format("{}MB", n / 1048576);
  if (n < 1099511627776LL) return fmt::format("{}GB", n / 1073741824);
  return "SUPER-LARGE";
}

std::string getNextFileName(const std::string& name) {
  auto dot = name.find('.');
  std::string head = name.substr(0, dot);
  long long number = 0;
  if (dot != std::string::npos) {
    auto end = name.find('.', dot + 1);
    std::string mid = name.substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1);
    try {
      size_t used = 0;
      number = std::stoll(mid, &used);
      if (used != mid.size()) number = 0;
    } catch (...) {
      number = 0;
    }
  }
  return fmt::format("{}.{}.log", head, number + 1);
}

// Placeholder: synchronous stdout writer; the full writer thread and file
// rotation replace it.
struct Logger::Impl {
  std::mutex mu;
};

Logger::Logger() : impl_(std::make_unique<Impl>()) {}
Logger::~Logger() = default;

void Logger::SetLogDir(std::string) {}
void Logger::SetLogFormat(std::vector<std::string>) {}
void Logger::SetRotateType(RotateStrategy) {}
void Logger::SetRotateSize(int64_t) {}

void Logger::Write(Level level, const Caller& caller, const std::string& message) {
  std::lock_guard lock(impl_->mu);
  std::string record = fmt::format("[{}] {}:{}:{}: {}", LevelName(level), caller.file, caller.line,
                                   caller.function, message);
  std::fwrite(record.data(), 1, record.size(), stdout);
  std::fflush(stdout);
}

Logger& DefaultLogger() {
  static Logger* logger = new Logger();  // never destroyed: worker threads may log at exit
  return *logger;
}

void PanicWith(Logger& logger, const Caller& caller, const std::string& message) {
  if (logger.Enabled(PANIC)) logger.Write(PANIC, caller, message + "\n");
  throw FatalFailure(message);
}

}  // namespace rz::log
