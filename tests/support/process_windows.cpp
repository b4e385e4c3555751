// Running programs and temporary folders on Windows: CreateProcessW with
// three pipes, each drained (or fed) by a thread of its own so that no pipe
// can fill up and stall the program.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/net_tools.h"
#include "platform/wide.h"
#include "support/process.h"

namespace rz::test {

using platform::Utf8ToWide;
using platform::WideToUtf8;

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  // The returned length excludes the terminator, and a value above MAX_PATH means the buffer was
  // too small. The path ends in a backslash, so the name is appended directly.
  DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPath failed");
  std::random_device seed;
  std::mt19937_64 random(seed());
  // Up to 100 random names are tried; only a name that already exists leads to another try.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring path = std::wstring(base, n) + L"rz-test-" + std::to_wstring(random() % 1000000000);
    if (CreateDirectoryW(path.c_str(), nullptr)) {
      path_ = WideToUtf8(path);
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot create a temporary folder");
}

// Shared through shared_ptr by Child and the reader threads, so detached readers keep it alive
// after Child is gone.
struct Child::Io {
  HANDLE process = nullptr;
  HANDLE in = nullptr;  // our end of the program's standard input
  std::mutex lock;
  std::condition_variable changed;
  std::string out, err;
  // Counts the reader threads still running; each Drain lowers it once at the end and wakes the
  // waiters.
  int open_streams = 2;
  std::thread out_reader, err_reader, in_writer;

  ~Io() {
    if (in != nullptr) CloseHandle(in);
    if (process != nullptr) CloseHandle(process);
  }

  // The member pointer picks out or err as the target. ReadFile fails or returns zero once every
  // write end has closed, which ends the loop; each chunk is appended under the lock and
  // announced.
  void Drain(HANDLE pipe, std::string Io::*into) {
    char buf[65536];
    DWORD n = 0;
    while (::ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) {
      std::lock_guard guard(lock);
      (this->*into).append(buf, n);
      changed.notify_all();
    }
    CloseHandle(pipe);
    std::lock_guard guard(lock);
    --open_streams;
    changed.notify_all();
  }
};

namespace {

// The environment block: this process's variables with the overrides, names
// compared without case as Windows does, sorted as CreateProcess expects.
std::wstring EnvironmentBlock(const RunOptions& options) {
  // Upper-cases ASCII only, giving the case-blind key.
  auto upper = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(toupper(c)); });
    return s;
  };
  std::map<std::string, std::pair<std::string, std::string>> env;  // by upper-case name
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
    std::string kv = WideToUtf8(e);
    // Searching from index 1 splits "=C:=C:\x" after "=C:".
    auto eq = kv.find('=', 1);  // names such as "=C:" start with '='
    if (eq != std::string::npos) env[upper(kv.substr(0, eq))] = {kv.substr(0, eq), kv.substr(eq + 1)};
  }
  FreeEnvironmentStringsW(block);
  for (const auto& name : options.unset_env) env.erase(upper(name));
  // The override replaces any case variant of the name but keeps the caller's spelling.
  for (const auto& [k, v] : options.env) env[upper(k)] = {k, v};
  std::wstring out;
  // Each entry is "name=value" plus a NUL, in upper-case-name order; the extra NUL ends the block.
  for (const auto& [_, kv] : env) out += Utf8ToWide(kv.first + "=" + kv.second) + L'\0';
  out += L'\0';
  return out;
}

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& args, const RunOptions& options)
    : io_(std::make_shared<Io>()) {
  program_ = program;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
  if (!CreatePipe(&in_read, &in_write, &inherit, 0) || !CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !CreatePipe(&err_read, &err_write, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  for (HANDLE ours : {in_write, out_read, err_read}) SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);

  // The command line is the quoted program and arguments joined by spaces.
  std::string line = platform::QuoteArgument(program);
  for (const auto& a : args) line += " " + platform::QuoteArgument(a);
  std::wstring command = Utf8ToWide(line);
  std::wstring env = EnvironmentBlock(options);
  std::wstring cwd = Utf8ToWide(options.cwd);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = in_read;
  start.hStdOutput = out_write;
  start.hStdError = err_write;
  PROCESS_INFORMATION info{};
  // Only these three handles reach the program, not whatever else the tests
  // hold open at the time.
  SIZE_T size = 0;
  // The first call only reports the buffer size a one-attribute list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes_buffer(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_buffer.data());
  InitializeProcThreadAttributeList(attributes, 1, 0, &size);
  HANDLE handles[] = {in_read, out_write, err_write};
  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr,
                            nullptr);
  STARTUPINFOEXW start_ex{};
  start_ex.StartupInfo = start;
  start_ex.StartupInfo.cb = sizeof start_ex;
  start_ex.lpAttributeList = attributes;
  // Inheritance must be TRUE for the handle list to apply; the list then limits what is inherited
  // to those three handles.
  BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, env.data(),
                                cwd.empty() ? nullptr : cwd.c_str(), &start_ex.StartupInfo, &info);
  // Read at once, before later calls can overwrite the last error.
  DWORD error = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  // The parent closes the program's ends, so the readers see end of file once the program's copies
  // close.
  CloseHandle(in_read);
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (!started) {
    CloseHandle(in_write);
    CloseHandle(out_read);
    CloseHandle(err_read);
    throw std::runtime_error("cannot start " + program + ": error " + std::to_string(error));
  }
  CloseHandle(info.hThread);
  io_->process = info.hProcess;
  pid_ = static_cast<int>(info.dwProcessId);
  io_->in = in_write;
  // Each reader holds its own shared_ptr copy of Io.
  io_->out_reader = std::thread([io = io_, out_read] { io->Drain(out_read, &Io::out); });
  io_->err_reader = std::thread([io = io_, err_read] { io->Drain(err_read, &Io::err); });
  if (!options.stdin_data.empty()) {
    // The input writer holds a raw pointer; CloseInput joins it before the handle is closed.
    io_->in_writer = std::thread([io = io_.get(), data = options.stdin_data] {
      DWORD n = 0;
      for (size_t done = 0; done < data.size(); done += n) {
        if (!::WriteFile(io->in, data.data() + done, static_cast<DWORD>(data.size() - done), &n, nullptr)) break;
      }
    });
  }
}

Child::~Child() {
  if (!done_) {
    // 137 is 128 + 9, the status POSIX reports for SIGKILL.
    TerminateProcess(io_->process, 137);
    Wait();
  }
}

bool Child::WaitForOutput(const std::string& text, int timeout_seconds) {
  std::unique_lock guard(io_->lock);
  // Stops waiting on the text, on both streams closing, or on the time-out. The text is checked
  // again afterwards, so streams closing without it give false.
  return io_->changed.wait_for(guard, std::chrono::seconds(timeout_seconds), [&] {
    return io_->out.find(text) != std::string::npos || io_->open_streams == 0;
  }) && io_->out.find(text) != std::string::npos;
}

void Child::Signal(int signal_number) {
  if (signal_number != 9 && signal_number != 15) {
    throw std::logic_error("only SIGKILL and SIGTERM reach a program on Windows");
  }
  // 15 gives exit code 143, as DecodeStatus reports a SIGTERM on POSIX.
  TerminateProcess(io_->process, static_cast<UINT>(128 + signal_number));
}

void Child::CloseInput() {
  if (io_->in_writer.joinable()) io_->in_writer.join();
  if (io_->in != nullptr) CloseHandle(io_->in);
  io_->in = nullptr;
}

RunResult Child::Wait() {
  if (done_) return result_;
  // No time-out here; Run and the destructor end the program first when needed.
  WaitForSingleObject(io_->process, INFINITE);
  {
    // A grandchild may hold the pipes open; what it writes later is not ours.
    std::unique_lock guard(io_->lock);
    io_->changed.wait_for(guard, std::chrono::seconds(5), [&] { return io_->open_streams == 0; });
  }
  DWORD code = 0;
  GetExitCodeProcess(io_->process, &code);
  CloseInput();
  // Readers are joined only when both streams are finished; otherwise they are detached and keep
  // Io alive through their shared_ptr.
  if (io_->open_streams == 0) {
    io_->out_reader.join();
    io_->err_reader.join();
  } else {
    io_->out_reader.detach();
    io_->err_reader.detach();
  }
  std::lock_guard guard(io_->lock);
  result_.out = io_->out;
  result_.err = io_->err;
  // The raw exit code, e.g. 137 after TerminateProcess from Run or the destructor.
  result_.status = static_cast<int>(code);
  done_ = true;
  return result_;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  // Clearing stdin_data keeps the Child constructor from starting its own writer; Run writes the
  // input itself.
  RunOptions started = options;
  started.stdin_data.clear();
  Child child(program, args, started);
  // The input is closed once written, so that a program reading to its end
  // goes on; a program that stops reading ends the writing with its own end.
  HANDLE in = std::exchange(child.io_->in, nullptr);
  std::thread writer([in, &data = options.stdin_data] {
    DWORD n = 0;
    for (size_t done = 0; done < data.size(); done += n) {
      if (!::WriteFile(in, data.data() + done, static_cast<DWORD>(data.size() - done), &n, nullptr)) break;
    }
    CloseHandle(in);
  });
  // The time-out is given in milliseconds; when it passes, the program is ended with 137, as
  // Child's destructor does.
  if (WaitForSingleObject(child.io_->process, static_cast<DWORD>(options.timeout_seconds) * 1000) == WAIT_TIMEOUT) {
    TerminateProcess(child.io_->process, 137);
  }
  RunResult result = child.Wait();
  // Joined after Wait; once the program has ended, WriteFile fails and the writer stops.
  writer.join();
  return result;
}

const char* HomeVariable() { return "USERPROFILE"; }

namespace {

// Both the system's copy of the environment (what GetEnvironmentVariableW and
// child processes see) and the C runtime's (std::getenv).
void SetVariable(const std::string& name, const std::string* value) {
  const std::wstring wide = Utf8ToWide(name);
  // A missing value becomes an empty string, which unsets the C runtime's copy.
  const std::wstring wideValue = value ? Utf8ToWide(*value) : std::wstring();
  ::_wputenv_s(wide.c_str(), wideValue.c_str());  // an empty value unsets it here
  ::SetEnvironmentVariableW(wide.c_str(), value ? wideValue.c_str() : nullptr);
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  const std::wstring wide = Utf8ToWide(name_);
  // The first call returns the size including the terminator. The second returns the length
  // without it, and the resize trims the string to that length.
  if (const DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0); size > 0) {
    std::wstring old(size, L'\0');
    old.resize(::GetEnvironmentVariableW(wide.c_str(), old.data(), size));
    saved_ = WideToUtf8(old);
  }
  SetVariable(name_, &value);
}

// Puts the saved value back, or removes the variable when none was saved.
ScopedEnv::~ScopedEnv() { SetVariable(name_, saved_ ? &*saved_ : nullptr); }

}  // namespace rz::test
