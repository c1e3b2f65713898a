/*
 * Runs passes on one thread until a stop is requested. Each pass reads the machine, has the change
 * detector compare it with what came before, stores the resulting events, updates the counters
 * under the mutex, and only then calls the notifier and the pass callback. An exception ends just
 * that pass: it is logged and the loop goes on.
 */
#include "watch/watcher.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace tll {
namespace {

double unixSecondsNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Falls back to the previous state's account when the subject has none. The reference points into
// `e`, so it must not outlive the event.
const std::optional<std::string>& accountOf(const Event& e) {
  if (!e.subject.account && e.previous) return e.previous->account;
  return e.subject.account;
}

}  // namespace

Watcher::Watcher(WatcherOptions options) : options_(std::move(options)) {}

Watcher::~Watcher() { stop(); }

void Watcher::start() {
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void Watcher::requestStop() { thread_.request_stop(); }

void Watcher::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

WatchStats Watcher::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

void Watcher::run(std::stop_token stop) {
  // Lives outside the loop because each pass is compared with the detector's state from earlier
  // ones.
  ChangeDetector detector;
  while (!stop.stop_requested()) {
    const auto began = std::chrono::steady_clock::now();
    try {
      onePass(stop, detector);
    } catch (const std::exception& e) {
      options_.log(std::string("watcher: the pass failed: ") + e.what());
    } catch (...) {
      options_.log("watcher: the pass failed");
    }
    // A pass slower than the interval still leaves the machine a quarter interval's rest.
    const auto next = std::max(began + options_.interval,
                               std::chrono::steady_clock::now() + options_.interval / 4);
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is always false, so only the deadline or a stop ends the wait. With a 15 s
    // interval, a 14 s pass is followed by 3.75 s of rest, not 1 s.
    wake_.wait_until(lock, stop, next, [] { return false; });
  }
}

void Watcher::onePass(std::stop_token stop, ChangeDetector& detector) {
  const double began = unixSecondsNow();
  const WatchedPass pass = options_.readPass(stop);
  // A pass cut short must not reach the detector, where missing terminals could pass for changes.
  if (stop.stop_requested()) return;
  if (!pass.processesRead) {
    if (!passFailing_) {
      options_.log("watcher: the process list cannot be read; no events until it can");
    }
    passFailing_ = true;
  } else if (passFailing_) {
    options_.log("watcher: the process list is read again");
    passFailing_ = false;
  }

  const std::vector<Event> events = options_.store->add(detector.next(pass));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pass.processesRead) stats_.lastPassUnix = began;
    // Finds or creates an account's counters; null without an account, or for a new one once the
    // map is full.
    auto counts = [this](const std::optional<std::string>& account) -> AccountCounts* {
      if (!account) return nullptr;
      auto found = stats_.accounts.find(*account);
      if (found != stats_.accounts.end()) return &found->second;
      if (stats_.accounts.size() >= kMaxCountedAccounts) return nullptr;
      return &stats_.accounts[*account];
    };
    if (pass.processesRead) {
      for (const WatchedTerminal& t : pass.terminals) {
        // Called only to create the entry at 0.
        if (t.identityRead) counts(t.account);
      }
    }
    for (const Event& e : events) {
      AccountCounts* c = counts(accountOf(e));
      if (c && e.kind == event_kind::disconnected) ++c->disconnections;
      if (c && e.kind == event_kind::serverChanged) ++c->serverChanges;
    }
  }
  // The mutex is released by now, so these calls cannot hold up `stats()`.
  if (options_.notifier) {
    for (const Event& e : events) options_.notifier->push(e);
  }
  if (options_.onPass && pass.processesRead) options_.onPass(pass);
}

}  // namespace tll
