// The console's ways of asking the program to stop: SIGINT and SIGTERM on POSIX; Ctrl+C,
// Ctrl+Break and closing the console window on Windows. On Windows each calls `onStop` once, on
// a thread that is not a signal handler, so it may do anything a thread may. On POSIX the
// signals are held back in every thread and the server's I/O threads take them
// (serverSignals(), ServeControl::stopSignals): no thread waits for them alone.
#pragma once

#include <functional>
#include <memory>
#include <vector>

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

  // The signals the server takes while it serves and turns into a stop: SIGINT and SIGTERM on
  // POSIX, none on Windows.
  std::vector<int> serverSignals() const;

  struct Watcher;

 private:
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace tll
