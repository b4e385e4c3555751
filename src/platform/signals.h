// Stopping the program from outside: an interrupt (Ctrl+C), a terminate, or a
// closed terminal or console window all end a run the same way.
#pragma once

#include <functional>

namespace rz::platform {

// Makes onStop run once, on a thread of its own, when the first stop arrives;
// no other thread ever sees one. Call it early in main, before any thread
// starts (where stops are signals, threads started later inherit the blocking).
// onStop is expected to end the process.
void WatchStops(std::function<void()> onStop);

// Keeps stops away from a thread started while it lives (for threads that a
// library may start before WatchStops runs).
class StopsHeldOff {
 public:
  StopsHeldOff();
  ~StopsHeldOff();
  StopsHeldOff(const StopsHeldOff&) = delete;
  StopsHeldOff& operator=(const StopsHeldOff&) = delete;

 private:
  alignas(8) unsigned char saved_[128];
};

}  // namespace rz::platform
