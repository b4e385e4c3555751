/*
 * Implements the logger: a call is rendered into one record under the settings mutex, handed over
 * a channel to a single writer thread, and the caller then waits on a per-record channel until the
 * writer confirms it. The writer thread is started by the first record that passes the gate. For
 * each record, the writer rebuilds its destinations from the current handler bits and streams. It
 * opens, reuses or rotates the log file by time or by size. Settings live in Impl under its mutex
 * and are shared by callers and the writer, while the destination map belongs to the writer alone.
 */
#include "util/log.h"

#include <cerrno>
#include <charconv>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "util/channel.h"
#include "util/error.h"
#include "util/run_end.h"

namespace rz::log {

namespace {

constexpr const char* kLevelNames[] = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL", "PANIC"};
// Used when rotating by size with a size of 0; getSizeString turns it into "1GB", so the first
// file is rotating-1GB.0.log.
constexpr int64_t kDefaultRotateSize = 1073741824;  // 1 GiB
// Stored back into logDir on first use, so LogDir() reports it afterwards.
constexpr const char* kDefaultLogDir = "/tmp";

// One destination. Standard streams are borrowed and never closed; a log file
// is owned and closed when the destination goes away.
class Destination {
 public:
  // A borrowed stream: fd_ stays -1, so CloseFile never touches it.
  explicit Destination(std::FILE* stream) : stream_(stream) {}
  // An owned descriptor; path_ lets BuildFileWriter see whether the open file is still the one the
  // current name points at.
  Destination(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // The source is left with no stream and fd -1, so only one Destination ever closes a descriptor;
  // the map's insert_or_assign of temporaries depends on this.
  Destination(Destination&& other) noexcept
      : stream_(std::exchange(other.stream_, nullptr)), fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  Destination& operator=(Destination&& other) noexcept {
    if (this != &other) {
      CloseFile();
      stream_ = std::exchange(other.stream_, nullptr);
      fd_ = std::exchange(other.fd_, -1);
      path_ = std::move(other.path_);
    }
    return *this;
  }
  ~Destination() { CloseFile(); }

  const std::string& path() const { return path_; }

  // Errors are ignored: logging never fails its caller.
  void Write(const std::string& text) const {
    if (stream_ != nullptr) {
      std::fwrite(text.data(), 1, text.size(), stream_);
      std::fflush(stream_);
      return;
    }
    (void)platform::WriteAll(fd_, text.data(), text.size());
  }

 private:
  // Resetting fd_ makes a later call, such as the destructor after a move-assignment, a no-op.
  void CloseFile() {
    if (fd_ >= 0) platform::CloseFile(fd_);
    fd_ = -1;
  }

  std::FILE* stream_ = nullptr;
  int fd_ = -1;
  std::string path_;
};

// One record in transit: the rendered text, its time (which picks the time-rotated file name) and
// the channel the writer answers on once it is written.
struct WriterArgs {
  std::string record;
  std::chrono::system_clock::time_point time;
  std::shared_ptr<util::Channel<bool>> done;  // shared: the writer may still be inside Send when the caller returns
};

std::tm LocalTime(std::chrono::system_clock::time_point t) {
  return platform::LocalCalendar(static_cast<int64_t>(std::chrono::system_clock::to_time_t(t)));
}

std::string DateText(const std::tm& tm) {
  return fmt::sprintf("%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Only '/' counts as a separator: "src/util/log.cpp" gives "log.cpp"; a null file gives "".
std::string BaseName(const char* file) {
  std::string_view f = file != nullptr ? file : "";
  auto slash = f.find_last_of('/');
  return std::string(slash == std::string_view::npos ? f : f.substr(slash + 1));
}

}  // namespace

const char* LevelName(Level level) { return level <= PANIC ? kLevelNames[level] : "???"; }

std::vector<std::string> DefaultLogFormat() { return {kFmtLevel, kFmtLocalTime, kFmtLocation, kFmtMessage}; }

// Integer division rounds down: 1500 gives "1kB", and 1073741824 fails the MB test, so it gives
// "1GB".
std::string getSizeString(int64_t n) {
  if (n < 0) return fmt::sprintf("%d", n);
  if (n < 1024) return fmt::sprintf("%dB", n);
  if (n < 1048576) return fmt::sprintf("%dkB", n / 1024);
  if (n < 1073741824) return fmt::sprintf("%dMB", n / 1048576);
  if (n < 1099511627776LL) return fmt::sprintf("%dGB", n / 1073741824);
  return "SUPER-LARGE";
}

// The number is the text between the first and second dots: "rotating-1GB.4.log" gives
// "rotating-1GB.5.log", "app.log" gives "app.1.log" and "name" gives "name.1.log".
std::string getNextFileName(const std::string& name) {
  const auto dot = name.find('.');
  const std::string head = name.substr(0, dot);
  int64_t number = 0;
  if (dot != std::string::npos) {
    const auto end = name.find('.', dot + 1);
    std::string_view mid(name.data() + dot + 1, (end == std::string::npos ? name.size() : end) - dot - 1);
    if (!mid.empty() && mid.front() == '+') mid.remove_prefix(1);  // a sign is allowed, as in "+3"
    int64_t parsed = 0;
    auto [ptr, ec] = std::from_chars(mid.data(), mid.data() + mid.size(), parsed);
    // The whole part must parse, so "4x" counts as 0 and the next name uses 1.
    if (ec == std::errc() && ptr == mid.data() + mid.size() && !mid.empty()) number = parsed;
  }
  return fmt::sprintf("%s.%d.log", head, number + 1);
}

std::pair<int64_t, bool> getFileInfo(const std::string& path) {
  auto st = platform::StatusOf(path, platform::Follow::Links);
  if (!st) return {-1, false};
  return {st->size, true};
}

// The part of the logger the header does not show; it holds a reference back to its Logger so the
// writer can read handler_.
struct Logger::Impl {
  explicit Impl(Logger& owner) : owner(owner) {}

  Logger& owner;
  // Carries records from callers to the writer; the destructor closes it, which ends Run's loop.
  util::Channel<WriterArgs> records{0};
  std::once_flag started;
  std::thread writer;

  // Settings, read by callers and the writer thread.
  mutable std::mutex mu;
  std::vector<std::string> format = DefaultLogFormat();
  std::string logDir;
  RotateStrategy rotateType = RotateNone;
  int64_t rotateSize = 0;
  std::string logFile;
  Clock clock = [] { return std::chrono::system_clock::now(); };
  std::FILE* out = stdout;
  std::FILE* err = stderr;

  // Touched by the writer thread only.
  std::map<Handler, Destination> writers;

  void Start() {
    std::call_once(started, [this] {
      // The stop watcher must be the only thread that sees a stop.
      platform::StopsHeldOff heldOff;
      writer = std::thread(util::Guarded([this] { Run(); }));
    });
  }

  // Each record is acknowledged only after it has been written everywhere; the loop ends when
  // Receive returns nothing.
  void Run() {
    while (auto args = records.Receive()) {
      WriteRecord(*args);
      args->done->Send(true);
    }
  }

  // The handler and streams are read again for every record, so SetHandler and SetStandardStreams
  // take effect on the next one. The map is ordered by bit: stdout, then stderr, then the file.
  void WriteRecord(const WriterArgs& args) {
    const Handler handler = owner.handler_.load(std::memory_order_relaxed);
    std::FILE *out_stream, *err_stream;
    {
      std::lock_guard lock(mu);
      out_stream = out;
      err_stream = err;
    }
    if (handler & HandlerStdout) {
      writers.insert_or_assign(HandlerStdout, Destination(out_stream));
    } else {
      writers.erase(HandlerStdout);
    }
    if (handler & HandlerStderr) {
      writers.insert_or_assign(HandlerStderr, Destination(err_stream));
    } else {
      writers.erase(HandlerStderr);
    }
    // Set when the file is wanted but cannot be opened; the record then goes to the error stream
    // in its place.
    bool stand_in = false;
    if (handler & HandlerFile) {
      stand_in = !BuildFileWriter(args);
    } else {
      writers.erase(HandlerFile);
    }
    for (const auto& [bit, dest] : writers) dest.Write(args.record);
    // A file that cannot be opened is not kept: the next record tries it again.
    if (stand_in) Destination(err_stream).Write(args.record);
  }

  // Leaves the log file under key 4; false when it cannot be created or opened.
  bool BuildFileWriter(const WriterArgs& args) {
    // Defaults and the chosen name are settled under mu and stored back, so the getters report
    // them. An unknown rotation type becomes hourly, and RotateNone ends up as "default.log".
    std::string dir, name;
    bool anew = false;
    {
      std::lock_guard lock(mu);
      if (logDir.empty()) logDir = kDefaultLogDir;
      if (rotateType > RotateBySize) rotateType = RotateHourly;
      if (rotateType == RotateBySize && rotateSize == 0) rotateSize = kDefaultRotateSize;
      dir = logDir;
      if (rotateType == RotateBySize) {
        std::tie(name, anew) = buildFileWriterBySize(static_cast<int64_t>(args.record.size()));
      } else {
        name = TimeFileName(args.time);
        anew = !getFileInfo(dir + "/" + name).second;
      }
      logFile = name;
    }
    const std::string path = dir + "/" + name;
    // A file that is new by name is opened with truncation, after the old descriptor is dropped.
    if (anew) {
      writers.erase(HandlerFile);
      auto fd = platform::OpenFile(
          path, platform::kOpenWrite | platform::kOpenCreate | platform::kOpenTruncate | platform::kOpenAppend, 0666);
      if (!fd) return false;
      writers.insert_or_assign(HandlerFile, Destination(*fd, path));
      return true;
    }
    // Keep the open file only while it is still the one the name points at.
    if (auto it = writers.find(HandlerFile); it != writers.end() && it->second.path() == path) return true;
    writers.erase(HandlerFile);
    // Reached after a name change or with nothing open, for example when a restarted process
    // continues the current hourly file.
    auto fd = platform::OpenFile(path, platform::kOpenWrite | platform::kOpenAppend);
    if (!fd) return false;
    writers.insert_or_assign(HandlerFile, Destination(*fd, path));
    return true;
  }

  // Example: hourly rotation for a record at 09:xx gives "<date>_09.log"; minutely adds "-MM".
  std::string TimeFileName(std::chrono::system_clock::time_point t) const {
    const std::tm tm = LocalTime(t);
    switch (rotateType) {
      case RotateDaily:
        return DateText(tm) + ".log";
      case RotateHourly:
        return fmt::sprintf("%s_%02d.log", DateText(tm), tm.tm_hour);
      case RotateMinutely:
        return fmt::sprintf("%s_%02d-%02d.log", DateText(tm), tm.tm_hour, tm.tm_min);
      default:
        return "default.log";
    }
  }

  // REQUIRES: mu held. The name for a record of n bytes and whether it starts a new file.
  std::pair<std::string, bool> buildFileWriterBySize(int64_t n) const {
    auto room = [&](const std::string& name) -> std::pair<bool, bool> {  // exists, fits
      auto [size, ok] = getFileInfo(logDir + "/" + name);
      return {ok, ok && size + n <= rotateSize};
    };
    if (!logFile.empty()) {
      auto [exists, fits] = room(logFile);
      // The current file was removed meanwhile, so it is created again under the same name.
      if (!exists) return {logFile, true};
      if (!fits) return {getNextFileName(logFile), true};
      return {logFile, false};
    }
    // A new process continues in the first numbered file that still has room.
    std::string candidate = fmt::sprintf("%s-%s.0.log", "rotating", getSizeString(rotateSize));
    for (;;) {
      auto [exists, fits] = room(candidate);
      if (!exists) return {candidate, true};
      if (fits) return {candidate, false};
      candidate = getNextFileName(candidate);
    }
  }

  // REQUIRES: mu held.
  std::string Render(Level level, const Caller& caller, const std::string& message,
                     std::chrono::system_clock::time_point now) const {
    // Fields are joined by single blanks; keys it does not know add nothing. Example location:
    // "log.cpp:12:Write:".
    std::string record;
    bool first = true;
    auto add = [&](const std::string& field) {
      if (!first) record += ' ';
      record += field;
      first = false;
    };
    for (const auto& key : format) {
      if (key == kFmtLevel) {
        add(fmt::sprintf("[%s]", LevelName(level)));
      } else if (key == kFmtLocalTime || key == kFmtTime) {
        const std::tm tm = LocalTime(now);
        std::string text = fmt::sprintf("%s %02d:%02d:%02d", DateText(tm), tm.tm_hour, tm.tm_min, tm.tm_sec);
        if (key == kFmtLocalTime) {
          auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
          // Times before the epoch give a negative remainder; adding a second keeps the digits in
          // 0–999999.
          if (micros < 0) micros += 1000000;
          text += fmt::sprintf(".%06d", micros);
        }
        add(text);
      } else if (key == kFmtLocation) {
        add(fmt::sprintf("%s:%d:%s:", BaseName(caller.file), caller.line,
                         caller.function != nullptr ? caller.function : "???"));
      } else if (key == kFmtMessage) {
        add(message);
      }
    }
    return record;
  }
};

Logger::Logger() : impl_(std::make_unique<Impl>(*this)) {}

// Closing ends Run's loop; join waits for the record in hand.
Logger::~Logger() {
  impl_->records.Close();
  if (impl_->writer.joinable()) impl_->writer.join();
}

// While the handler is 0 the gate is kGateClosed (6), so Enabled is false for every level;
// otherwise the gate is the threshold.
void Logger::UpdateGate() {
  const bool off = handler_.load(std::memory_order_relaxed) == HandlerNone;
  gate_.store(off ? kGateClosed : threshold_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void Logger::SetHandler(Handler handler) {
  handler_.store(handler, std::memory_order_relaxed);
  UpdateGate();
}

void Logger::KeepOffStandardOutput() {
  // Example: handler 5 (stdout and file) becomes (5 & ~1) | 2 = 6 (stderr and file).
  Handler h = handler_.load(std::memory_order_relaxed);
  if (h & HandlerStdout) SetHandler(static_cast<Handler>((h & ~HandlerStdout) | HandlerStderr));
}

void Logger::SetLogLevel(Level level) {
  threshold_.store(level, std::memory_order_relaxed);
  UpdateGate();
}

void Logger::SetLogDir(std::string dir) {
  std::lock_guard lock(impl_->mu);
  impl_->logDir = std::move(dir);
}

void Logger::SetLogFormat(std::vector<std::string> format) {
  std::lock_guard lock(impl_->mu);
  impl_->format = std::move(format);
}

void Logger::SetRotateType(RotateStrategy type) {
  std::lock_guard lock(impl_->mu);
  impl_->rotateType = type;
}

void Logger::SetRotateSize(int64_t size) {
  std::lock_guard lock(impl_->mu);
  impl_->rotateSize = size;
}

void Logger::SetClock(Clock clock) {
  std::lock_guard lock(impl_->mu);
  impl_->clock = std::move(clock);
}

void Logger::SetStandardStreams(std::FILE* out, std::FILE* err) {
  std::lock_guard lock(impl_->mu);
  impl_->out = out;
  impl_->err = err;
}

std::string Logger::LogDir() const {
  std::lock_guard lock(impl_->mu);
  return impl_->logDir;
}

RotateStrategy Logger::RotateType() const {
  std::lock_guard lock(impl_->mu);
  return impl_->rotateType;
}

int64_t Logger::RotateSize() const {
  std::lock_guard lock(impl_->mu);
  return impl_->rotateSize;
}

std::string Logger::LogFile() const {
  std::lock_guard lock(impl_->mu);
  return impl_->logFile;
}

void Logger::Write(Level level, const Caller& caller, const std::string& message) {
  // The clock is read and the record rendered under one lock, so the time and the format come from
  // the same settings.
  if (!Enabled(level)) return;
  WriterArgs args;
  {
    std::lock_guard lock(impl_->mu);
    args.time = impl_->clock();
    args.record = impl_->Render(level, caller, message, args.time);
  }
  args.done = std::make_shared<util::Channel<bool>>(0);
  // A copy is kept because args is moved into the channel.
  auto done = args.done;
  impl_->Start();
  // If the channel is closed, nothing waits; otherwise the caller blocks until its record is
  // written.
  if (!impl_->records.Send(std::move(args))) return;
  done->Receive();
}

// Process-wide: records from every thread go to one sink, in the order written.
Logger& DefaultLogger() {
  static Logger* logger = new Logger();  // never destroyed: worker threads may log at exit
  return *logger;
}

void PanicWith(Logger& logger, const Caller& caller, const std::string& message) {
  // The newline goes only into the record; the thrown text is the bare message, and the throw
  // happens even when PANIC is disabled.
  if (logger.Enabled(PANIC)) logger.Write(PANIC, caller, message + "\n");
  throw FatalFailure(message);
}

}  // namespace rz::log
