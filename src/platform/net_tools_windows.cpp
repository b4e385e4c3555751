#include "platform/net_tools.h"

#include <algorithm>
#include <cwchar>
#include <optional>

#include "platform/text_encoding.h"
#include "platform/wide.h"

namespace rz::platform {

namespace {

// Closes a handle when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(HANDLE h) {
    Close();
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
    return *this;
  }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void Close() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

bool IsAbsoluteFolder(const std::wstring& dir) {
  if (dir.size() >= 3 && dir[1] == L':' && (dir[2] == L'\\' || dir[2] == L'/')) return true;
  return dir.size() >= 2 && (dir[0] == L'\\' || dir[0] == L'/') && (dir[1] == L'\\' || dir[1] == L'/');
}

bool IsFile(const std::wstring& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The program as CreateProcess is to start it: a name with a folder in it is
// taken as it stands, a bare name is looked for as NAME.exe along PATH.
std::optional<std::wstring> FindProgram(const std::string& program) {
  std::wstring name = Utf8ToWide(program);
  if (name.empty()) return std::nullopt;
  if (name.find_first_of(L"\\/:") != std::wstring::npos) {
    if (IsFile(name)) return name;
    return std::nullopt;
  }
  if (name.size() < 4 || ::_wcsicmp(name.c_str() + name.size() - 4, L".exe") != 0) name += L".exe";
  const std::wstring all = WideEnvironmentVariable(L"PATH").value_or(std::wstring());
  for (size_t start = 0; start <= all.size();) {
    size_t end = all.find(L';', start);
    if (end == std::wstring::npos) end = all.size();
    std::wstring dir = all.substr(start, end - start);
    start = end + 1;
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    // A relative folder would find a program planted in whatever folder the
    // user happens to stand in.
    if (!IsAbsoluteFolder(dir)) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    if (IsFile(dir + name)) return dir + name;
  }
  return std::nullopt;
}

// Reads a pipe to its end on a thread of its own, so that a tool filling one
// pipe while the other is not read can never stall.
struct Drain {
  HANDLE pipe = nullptr;
  std::string bytes;
  static DWORD WINAPI Run(void* self) {
    auto* d = static_cast<Drain*>(self);
    char buf[8192];
    DWORD n = 0;
    while (::ReadFile(d->pipe, buf, sizeof buf, &n, nullptr) && n > 0) d->bytes.append(buf, n);
    return 0;
  }
};

std::string TrimEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string LimitText(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms";
}

}  // namespace

ToolRun RunTool(const ToolCommand& command, std::chrono::milliseconds limit) {
  ToolRun run;
  for (const auto& word : command.args) {
    // CreateProcess would end the command line there.
    if (word.find('\0') != std::string::npos) {
      run.error = "fork/exec " + command.program + ": invalid argument";
      return run;
    }
  }
  const auto program = FindProgram(command.program);
  if (!program) {
    run.missing = true;
    run.error = "exec: \"" + command.program + "\": executable file not found in %PATH%";
    return run;
  }

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle outRead, outWrite, errRead, errWrite;
  if (!::CreatePipe(outRead.out(), outWrite.out(), &inherit, 0) ||
      !::CreatePipe(errRead.out(), errWrite.out(), &inherit, 0)) {
    run.error = "pipe: " + SystemErrorText(::GetLastError());
    return run;
  }
  ::SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);
  Handle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));

  // Only these three handles reach the tool, whatever other threads of the
  // program have open and inheritable at this moment.
  HANDLE inherited[3] = {input.get(), outWrite.get(), errWrite.get()};
  const DWORD inheritedCount = input ? 3 : 2;
  HANDLE* inheritedFirst = input ? inherited : inherited + 1;
  SIZE_T attrSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::string attrBuf(attrSize, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  const bool haveList = ::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) &&
                        ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inheritedFirst,
                                                    inheritedCount * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW start{};
  start.StartupInfo.cb = sizeof start;
  start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  start.StartupInfo.hStdInput = input.get();
  start.StartupInfo.hStdOutput = outWrite.get();
  start.StartupInfo.hStdError = errWrite.get();
  if (haveList) start.lpAttributeList = attrs;

  std::wstring line = Utf8ToWide(CommandLineOf(command));
  PROCESS_INFORMATION proc{};
  // Suspended until it is in the job, so nothing it starts can escape the kill.
  const BOOL started = ::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                                            (haveList ? EXTENDED_STARTUPINFO_PRESENT : 0),
                                        nullptr, nullptr, &start.StartupInfo, &proc);
  const DWORD startError = ::GetLastError();
  if (haveList) ::DeleteProcThreadAttributeList(attrs);
  outWrite.Close();
  errWrite.Close();
  input.Close();
  if (!started) {
    run.missing = true;
    run.error = "fork/exec " + command.program + ": " + SystemErrorText(startError);
    return run;
  }
  Handle process(proc.hProcess), thread(proc.hThread);
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !::AssignProcessToJobObject(job.get(), process.get())) {
      job.Close();
    }
  }
  ::ResumeThread(thread.get());

  Drain out{outRead.get(), {}}, err{errRead.get(), {}};
  Handle outThread(::CreateThread(nullptr, 0, &Drain::Run, &out, 0, nullptr));
  Handle errThread(::CreateThread(nullptr, 0, &Drain::Run, &err, 0, nullptr));
  if (!outThread) Drain::Run(&out);
  if (!errThread) Drain::Run(&err);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto left = [&] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<DWORD>(std::max<long long>(ms.count(), 0));
  };
  // The tool's end, then the end of its output (something it started may
  // still hold the pipes), both within the limit.
  bool timedOut = ::WaitForSingleObject(process.get(), left()) != WAIT_OBJECT_0;
  HANDLE readers[2];
  DWORD readerCount = 0;
  if (outThread) readers[readerCount++] = outThread.get();
  if (errThread) readers[readerCount++] = errThread.get();
  if (!timedOut && readerCount > 0) {
    timedOut = ::WaitForMultipleObjects(readerCount, readers, TRUE, left()) != WAIT_OBJECT_0;
  }
  if (timedOut) {
    if (job) ::TerminateJobObject(job.get(), 1);
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    // A holder of the pipes outside the job must not keep the readers waiting.
    if (readerCount > 0 && ::WaitForMultipleObjects(readerCount, readers, TRUE, 1000) != WAIT_OBJECT_0) {
      for (DWORD i = 0; i < readerCount; ++i) ::CancelSynchronousIo(readers[i]);
      ::WaitForMultipleObjects(readerCount, readers, TRUE, INFINITE);
    }
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);

  run.output = ToUtf8(out.bytes);
  if (timedOut) {
    run.error = command.program + ": still running after " + LimitText(limit) + ", stopped";
  } else if (code != 0) {
    run.error = "exit status " + std::to_string(code);
  }
  std::string said = TrimEnd(ToUtf8(err.bytes));
  if (!run.error.empty() && !said.empty()) run.error += ": " + said;
  return run;
}

}  // namespace rz::platform
