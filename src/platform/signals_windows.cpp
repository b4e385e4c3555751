#include <windows.h>

#include <atomic>
#include <utility>

#include "platform/signals.h"

namespace rz::platform {

namespace {

std::function<void()>& StopAction() {
  static std::function<void()> action;
  return action;
}

std::atomic<bool> gStopped{false};

// The system calls it on a thread of its own; after a console close it ends
// the process a few seconds later whatever happens, which is why onStop runs
// here rather than being handed on.
BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (!gStopped.exchange(true)) StopAction()();
      // A second stop waits for the first one to end the process.
      for (;;) ::Sleep(INFINITE);
    default:
      return FALSE;
  }
}

}  // namespace

void WatchStops(std::function<void()> onStop) {
  StopAction() = std::move(onStop);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// Console control events never reach ordinary threads here.
StopsHeldOff::StopsHeldOff() {}
StopsHeldOff::~StopsHeldOff() {}

}  // namespace rz::platform
