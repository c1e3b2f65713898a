#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "agent/stop_signals.h"

namespace tll {

struct StopSignals::Watcher {
  std::function<void()> onStop;
  sigset_t set;
  std::atomic<bool> closing{false};
  std::thread thread;
};

StopSignals::StopSignals(std::function<void()> onStop) : watcher_(std::make_unique<Watcher>()) {
  Watcher& w = *watcher_;
  w.onStop = std::move(onStop);
  sigemptyset(&w.set);
  sigaddset(&w.set, SIGINT);
  sigaddset(&w.set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &w.set, nullptr);
  w.thread = std::thread([&w] {
    bool asked = false;
    for (;;) {
      int signal = 0;
      if (sigwait(&w.set, &signal) != 0) continue;
      if (w.closing.load()) return;
      if (!asked) {
        asked = true;
        w.onStop();
      }
    }
  });
}

StopSignals::~StopSignals() {
  watcher_->closing.store(true);
  pthread_kill(watcher_->thread.native_handle(), SIGTERM);
  watcher_->thread.join();
}

void StopSignals::stopped() {}

}  // namespace tll
