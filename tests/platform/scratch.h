// Small fixtures of the platform tests that build on every system (the
// process harness of tests/support is POSIX-only).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace rz::platform::test {

// A path as the program holds it: UTF-8.
inline std::string Utf8(const std::filesystem::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

inline std::filesystem::path FromUtf8(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

// A fresh folder, removed with all it holds at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device seed;
    path_ = std::filesystem::temp_directory_path() / ("rz-platform-" + std::to_string(seed()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    // On Windows a program that has just ended may hold its .exe a moment longer.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
      if (!ec && !std::filesystem::exists(path_, ec)) return;
#ifdef _WIN32
      ::Sleep(20);
#else
      return;
#endif
    }
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string Sub(const std::string& name) const { return Utf8(path_ / FromUtf8(name)); }

 private:
  std::filesystem::path path_;
};

// Makes link, a symbolic link to target (a folder link when folder is set);
// false when the system does not let this user make one.
inline bool MakeLink(const std::string& target, const std::string& link, bool folder = false) {
#ifdef _WIN32
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (folder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  return ::CreateSymbolicLinkW(FromUtf8(link).c_str(), FromUtf8(target).c_str(), flags) != 0;
#else
  std::error_code ec;
  if (folder) std::filesystem::create_directory_symlink(FromUtf8(target), FromUtf8(link), ec);
  else std::filesystem::create_symlink(FromUtf8(target), FromUtf8(link), ec);
  return !ec;
#endif
}

// Sets (or clears, given nothing) an environment variable for one test and
// puts the old value back. Values are UTF-8.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    saved_ = Get(name_);
    Set(name_, value);
  }
  ~ScopedEnv() { Set(name_, saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
#ifdef _WIN32
  static std::wstring Wide(const std::string& s) {
    std::wstring out(s.size(), L'\0');
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(),
                                        static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
  static std::optional<std::string> Get(const std::string& name) {
    const std::wstring n = Wide(name);
    const DWORD size = ::GetEnvironmentVariableW(n.c_str(), nullptr, 0);
    if (size == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    std::wstring v(size, L'\0');
    v.resize(::GetEnvironmentVariableW(n.c_str(), v.data(), size));
    return Utf8(std::filesystem::path(v));
  }
  // Both the C runtime's copy and the process's, which child processes get.
  static void Set(const std::string& name, const std::optional<std::string>& value) {
    const std::wstring n = Wide(name);
    const std::wstring v = value ? Wide(*value) : std::wstring();
    ::_wputenv_s(n.c_str(), v.c_str());
    // _wputenv_s removes a variable given the empty value; the process's
    // environment can hold it empty.
    ::SetEnvironmentVariableW(n.c_str(), value ? v.c_str() : nullptr);
  }
#else
  static std::optional<std::string> Get(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }
  static void Set(const std::string& name, const std::optional<std::string>& value) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
#endif
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace rz::platform::test
