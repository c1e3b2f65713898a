// The watcher's thread: every interval one pass over the machine, its changes turned into events
// (watch/changes.h), the events kept (watch/event_store.h) and handed to the notifier, if any.
// Serving shares nothing with it but the kept events and the counters below; a pass that cannot
// read the process list gives no event and is logged once per outage.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "watch/changes.h"
#include "watch/event_store.h"
#include "watch/notifier.h"

namespace tll {

// The counters kept for this many accounts at most; the accounts seen after them are not
// counted (a machine runs a few dozen terminals).
inline constexpr std::size_t kMaxCountedAccounts = 1000;

// One pass over the machine, begun now. The token is the watcher's stop: a pass may end early
// when it is requested (what it then gives is not used).
using PassReader = std::function<WatchedPass(std::stop_token stop)>;

struct WatcherOptions {
  std::chrono::milliseconds interval{15000};  // from the start of one pass to the next
  PassReader readPass;
  EventStore* store = nullptr;   // required; outlives the watcher
  Notifier* notifier = nullptr;  // none: events are kept, not sent
  std::function<void(const std::string&)> log = [](const std::string&) {};
  // Told every pass that could read the process list, after its events (the prober's servers).
  std::function<void(const WatchedPass&)> onPass;
};

// What the watcher counted per account: every account a pass saw since the start, at 0 until
// its first event.
struct AccountCounts {
  std::uint64_t disconnections = 0;
  std::uint64_t serverChanges = 0;
};

struct WatchStats {
  // When the last pass that could read the process list began, in Unix seconds; none before.
  std::optional<double> lastPassUnix;
  std::map<std::string, AccountCounts> accounts;
};

class Watcher {
 public:
  explicit Watcher(WatcherOptions options);
  ~Watcher();  // stop()
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Starts the thread; the first pass begins at once. Once only.
  void start();
  // Asks the thread to end, without waiting: a pass in progress then gives nothing. Any thread.
  void requestStop();
  // Asks the thread to end and waits for it: a wait between passes ends at once, a pass in
  // progress as soon as it returns (the program's stop ends the tools it runs). Idempotent.
  void stop();
  WatchStats stats() const;

 private:
  void run(std::stop_token stop);
  void onePass(std::stop_token stop, ChangeDetector& detector);

  WatcherOptions options_;
  bool passFailing_ = false;  // the watcher's thread only: an outage of the process list
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  WatchStats stats_;
  std::jthread thread_;
};

}  // namespace tll
