#include <pthread.h>
#include <signal.h>

#include "agent/stop_signals.h"

namespace tll {

// SIGINT and SIGTERM are held back in every thread from here on; the server's I/O threads take
// them while it serves (serverSignals()) and request the stop themselves. A signal that comes
// before serving begins waits until then; one that comes after it has ended is dropped.
struct StopSignals::Watcher {
  std::function<void()> onStop;
};

StopSignals::StopSignals(std::function<void()> onStop) : watcher_(std::make_unique<Watcher>()) {
  watcher_->onStop = std::move(onStop);
  sigset_t set;
  sigemptyset(&set);
  for (int s : serverSignals()) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::~StopSignals() = default;

void StopSignals::stopped() {}

std::vector<int> StopSignals::serverSignals() const { return {SIGINT, SIGTERM}; }

}  // namespace tll
