#include <windows.h>

#include <atomic>

#include "agent/stop_signals.h"

namespace tll {

struct StopSignals::Watcher {
  std::function<void()> onStop;
  std::atomic<bool> asked{false};
  HANDLE stopped = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

namespace {

// How long a closing console's handler waits for the stop: the system ends the process about
// five seconds after the event anyway.
constexpr DWORD kCloseWaitMs = 4500;

std::atomic<StopSignals::Watcher*> current{nullptr};

BOOL WINAPI onConsoleEvent(DWORD event) {
  StopSignals::Watcher* w = current.load();
  if (w == nullptr) return FALSE;
  if (!w->asked.exchange(true)) w->onStop();
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    ::WaitForSingleObject(w->stopped, kCloseWaitMs);
  }
  return TRUE;
}

}  // namespace

StopSignals::StopSignals(std::function<void()> onStop) : watcher_(std::make_unique<Watcher>()) {
  watcher_->onStop = std::move(onStop);
  current.store(watcher_.get());
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopSignals::~StopSignals() {
  ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  current.store(nullptr);
  ::SetEvent(watcher_->stopped);
  // A handler still waiting holds a pointer to the watcher; the event it waits for is set and
  // the process is about to end, so the handle is left to the system.
}

void StopSignals::stopped() { ::SetEvent(watcher_->stopped); }

std::vector<int> StopSignals::serverSignals() const { return {}; }

}  // namespace tll
