// The console's ways of asking the program to stop: SIGINT and SIGTERM on POSIX; Ctrl+C,
// Ctrl+Break and closing the console window on Windows. Each calls `onStop` once, on a thread
// that is not a signal handler, so it may do anything a thread may.
#pragma once

#include <functional>
#include <memory>

namespace tll {

class StopSignals {
 public:
  // Make it in main before any other thread starts: on POSIX the signals are then held back in
  // every thread and taken by the watcher alone.
  explicit StopSignals(std::function<void()> onStop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Says that the program has finished stopping. Windows ends a process as soon as its handler
  // of a closing console returns; the handler waits for this (a few seconds at most).
  void stopped();

  struct Watcher;

 private:
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace tll
