/*
 * Routes SIGINT, SIGTERM and SIGHUP to one watcher thread. WatchStops blocks them in the calling
 * thread's mask, which threads created afterwards inherit. A detached thread then takes them with
 * sigwait.
 */
#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <thread>
#include <utility>

#include "platform/signals.h"

namespace rz::platform {

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void WatchStops(std::function<void()> onStop) {
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, onStop = std::move(onStop)] {
    int sig = 0;
    // sigwait returns nonzero only on error; the loop retries until a signal is taken, so onStop
    // runs once.
    while (sigwait(&signals, &sig) != 0) {
    }
    onStop();
  }).detach();
}

static_assert(sizeof(sigset_t) <= 128);

StopsHeldOff::StopsHeldOff() {
  const sigset_t block = StopSignals();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &block, &old);
  std::memcpy(saved_, &old, sizeof old);
}

StopsHeldOff::~StopsHeldOff() {
  sigset_t old;
  std::memcpy(&old, saved_, sizeof old);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace rz::platform
