// Running mox-emulator from a Windows test program under wine. The emulator
// is a Linux program (RZ_TEST_EMULATOR names it). Wine's CreateProcess starts
// a Linux program given by its drive path, but detached: it returns no handle
// and no process id, and gives the program no pipe (only files and terminals
// reach it as standard streams). So the emulator is started by a small shell
// script that writes its output to a file, stops it when a "stop" file
// appears, and stops it too when the test program (its Unix process id read
// from /proc/self) is gone, so that a crashed test leaves nothing running.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/net_tools.h"
#include "platform/wide.h"
#include "support/emulator.h"

namespace rz::test {

using platform::Utf8ToWide;
using platform::WideToUtf8;

namespace {

// wine_get_unix_file_name and wine_get_dos_file_name of wine's kernel32.
std::string UnixPathOf(const std::string& path) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  auto to_unix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (to_unix == nullptr) throw std::runtime_error("mox-emulator runs only under wine here");
  char* unix_path = to_unix(Utf8ToWide(path).c_str());
  if (unix_path == nullptr) throw std::runtime_error("no Unix path for " + path);
  std::string out = unix_path;
  HeapFree(GetProcessHeap(), 0, unix_path);
  return out;
}

std::wstring DosPathOf(const std::string& unix_path) {
  using ToDos = wchar_t*(CDECL*)(const char*);
  auto to_dos = reinterpret_cast<ToDos>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_dos_file_name")));
  if (to_dos == nullptr) throw std::runtime_error("mox-emulator runs only under wine here");
  wchar_t* dos = to_dos(unix_path.c_str());
  if (dos == nullptr) throw std::runtime_error("no drive path for " + unix_path);
  std::wstring out = dos;
  HeapFree(GetProcessHeap(), 0, dos);
  return out;
}

// Wine opens files inside the calling process, so /proc/self is this one.
std::string OwnUnixPid() {
  std::string stat = ReadFile(WideToUtf8(DosPathOf("/proc/self/stat")));
  size_t end = stat.find(' ');
  return end == std::string::npos ? std::string() : stat.substr(0, end);
}

// $1 the test program's pid, $2 the stop file, $3 the mark it leaves when the
// emulator has ended, then the emulator's command line.
constexpr const char* kScript = R"(parent=$1 stop=$2 ended=$3
shift 3
"$@" 2>&1 &
emulator=$!
while [ ! -e "$stop" ] && kill -0 "$emulator" 2>/dev/null && { [ -z "$parent" ] || kill -0 "$parent" 2>/dev/null; }; do
  sleep 0.1
done
kill -TERM "$emulator" 2>/dev/null
( sleep 15; kill -KILL "$emulator" 2>/dev/null ) &
guard=$!
wait "$emulator"
kill "$guard" 2>/dev/null
: > "$ended"
)";

}  // namespace

void Emulator::Start() {
  if (pid_ > 0) return;
  const char* program = std::getenv("RZ_TEST_EMULATOR");
  if (program == nullptr || *program == '\0') {
    throw std::runtime_error("mox-emulator is not part of this build: RZ_TEST_EMULATOR names the Linux one");
  }
  if (!run_) run_ = std::make_unique<TempDir>();
  const std::string n = std::to_string(++starts_);
  const std::string script = run_->Sub("emulator.sh"), out = run_->Sub("out" + n);
  const std::string stop = run_->Sub("stop" + n), ended = run_->Sub("ended" + n);
  WriteFile(script, kScript);
  WriteFile(out, "");

  const std::string data_dir = data_dir_;
  data_dir_ = UnixPathOf(data_dir);  // the emulator takes Linux paths
  std::vector<std::string> args = Arguments(program);
  data_dir_ = data_dir;
  std::vector<std::string> words = {"/bin/sh", UnixPathOf(script), OwnUnixPid(), UnixPathOf(stop),
                                    UnixPathOf(ended)};
  words.insert(words.end(), args.begin(), args.end());
  std::string line;
  for (const auto& w : words) line += (line.empty() ? "" : " ") + platform::QuoteArgument(w);
  std::wstring command = Utf8ToWide(line);
  std::wstring shell = DosPathOf("/bin/sh");

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE output = CreateFileW(Utf8ToWide(out).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + out);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = output;  // a file, as wine passes on; the script reads nothing
  start.hStdOutput = output;
  start.hStdError = output;
  PROCESS_INFORMATION info{};
  BOOL started = CreateProcessW(shell.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                                &info);
  CloseHandle(output);
  if (!started) throw std::runtime_error("cannot start /bin/sh under wine: error " + std::to_string(GetLastError()));
  if (info.hProcess != nullptr) CloseHandle(info.hProcess);
  if (info.hThread != nullptr) CloseHandle(info.hThread);
  pid_ = 1;  // running; the script's own files say more
  stop_file_ = stop;
  ended_file_ = ended;

  std::string text;
  bool up = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(up = TakePorts(text = ReadFile(out))) && std::chrono::steady_clock::now() < deadline &&
         GetFileAttributesW(Utf8ToWide(ended).c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!up) {
    Stop();
    throw std::runtime_error("mox-emulator did not start; it printed: " + ReadFile(out));
  }
}

void Emulator::Stop() {
  if (pid_ <= 0) return;
  WriteFile(stop_file_, "");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (GetFileAttributesW(Utf8ToWide(ended_file_).c_str()) == INVALID_FILE_ATTRIBUTES &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

Emulator::Answer HttpExchange(int port, const std::string& method, const std::string& target,
                              const std::string& body) {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!ready) throw std::runtime_error("WSAStartup failed");
  SOCKET fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd == INVALID_SOCKET) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closesocket(fd);
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  const std::string request = HttpRequestText(port, method, target, body);
  for (size_t done = 0; done < request.size();) {
    int n = send(fd, request.data() + done, static_cast<int>(request.size() - done), 0);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  std::string answer;
  char buf[4096];
  int n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
  closesocket(fd);
  return ParseHttpAnswer(answer);
}

}  // namespace rz::test
