#include "watch/watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tll {
namespace {

using namespace std::chrono_literals;

// How long a test waits for the watcher's thread before it calls it hung: generous, a bound
// and not a measure.
constexpr auto kHung = 20s;

WatchedTerminal terminal(std::int64_t pid, std::string account, bool connected = true) {
  WatchedTerminal t;
  t.pid = pid;
  t.processName = "terminal64.exe";
  if (connected) t.server = ServerAddress{"203.0.113.7", 443};
  t.account = std::move(account);
  t.serverName = "Broker-Live";
  return t;
}

WatchedPass pass(std::vector<WatchedTerminal> terminals, bool read = true) {
  WatchedPass p;
  p.processesRead = read;
  p.terminals = std::move(terminals);
  p.time = "2026-12-15T09:15:02.114+04:00";
  return p;
}

// Hands the watcher the given passes one by one, then the last one again, and tells when the
// watcher has asked for them all.
class PassFeed {
 public:
  explicit PassFeed(std::vector<WatchedPass> passes) : passes_(std::move(passes)) {}
  PassReader reader() {
    return [this](std::stop_token) {
      std::lock_guard<std::mutex> lock(mutex_);
      const WatchedPass& p = passes_[std::min(asked_, passes_.size() - 1)];
      ++asked_;
      done_.notify_all();
      return p;
    };
  }
  // True once the watcher has asked for every pass and one more (so the last one is handled).
  bool waitForAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    return done_.wait_for(lock, kHung, [this] { return asked_ > passes_.size(); });
  }

 private:
  std::vector<WatchedPass> passes_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::size_t asked_ = 0;
};

TEST(Watcher, KeepsThePassesEventsInOrderAndCountsThemByAccount) {
  PassFeed feed({
      pass({terminal(1, "111"), terminal(2, "222")}),
      pass({}, false),  // the process list failed: no exits
      pass({terminal(1, "111", false), terminal(2, "222")}),
      pass({terminal(1, "111", false), terminal(2, "222")}),
      pass({}, false),
      pass({terminal(1, "111", false)}),
      pass({terminal(1, "111", false)}),
  });
  EventStore store({});
  std::vector<std::string> log;
  std::mutex logMutex;
  Watcher watcher({5ms, feed.reader(), &store, nullptr, [&](const std::string& line) {
                     std::lock_guard<std::mutex> lock(logMutex);
                     log.push_back(line);
                   }, {}});
  EXPECT_FALSE(watcher.stats().lastPassUnix);
  watcher.start();
  ASSERT_TRUE(feed.waitForAll());
  watcher.stop();

  std::vector<std::string> seen;
  for (const Event& e : store.select({0, std::nullopt, kMaxEventsLimit}))
    seen.push_back(std::to_string(e.id) + " " + e.kind);
  EXPECT_EQ(seen, (std::vector<std::string>{"1 watch_started", "2 disconnected",
                                            "3 terminal_exited"}));
  const WatchStats stats = watcher.stats();
  ASSERT_TRUE(stats.lastPassUnix);
  EXPECT_GT(*stats.lastPassUnix, 1.7e9);
  ASSERT_EQ(stats.accounts.size(), 2u) << "every account seen, counted from 0";
  EXPECT_EQ(stats.accounts.at("111").disconnections, 1u);
  EXPECT_EQ(stats.accounts.at("222").disconnections, 0u);
  EXPECT_EQ(stats.accounts.at("111").serverChanges, 0u);
  std::lock_guard<std::mutex> lock(logMutex);
  EXPECT_EQ(log, (std::vector<std::string>{
                     "watcher: the process list cannot be read; no events until it can",
                     "watcher: the process list is read again",
                     "watcher: the process list cannot be read; no events until it can",
                     "watcher: the process list is read again"}));
}

// The stop ends the wait between passes and does not wait for the pass's interval; a pass in
// progress ends as soon as it sees the stop.
TEST(Watcher, StopsPromptlyBetweenAndDuringPasses) {
  for (bool duringPass : {false, true}) {
    EventStore store({});
    std::mutex mutex;
    std::condition_variable_any passBegan;
    bool began = false;
    Watcher watcher({1h,
                     [&](std::stop_token stop) {
                       {
                         std::lock_guard<std::mutex> lock(mutex);
                         began = true;
                       }
                       passBegan.notify_all();
                       if (duringPass) {
                         std::unique_lock<std::mutex> lock(mutex);
                         passBegan.wait(lock, stop, [] { return false; });
                       }
                       return pass({});
                     },
                     &store, nullptr, [](const std::string&) {}, {}});
    watcher.start();
    {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(passBegan.wait_for(lock, kHung, [&] { return began; }));
    }
    // Between passes: once the first pass's baseline is kept, the watcher waits an hour.
    for (auto until = std::chrono::steady_clock::now() + kHung;
         !duringPass && store.kept().empty() && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(1ms);
    }
    const auto asked = std::chrono::steady_clock::now();
    watcher.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kHung) << duringPass;
    // A pass cut by the stop gives nothing; a whole one its baseline.
    EXPECT_EQ(store.kept().size(), duringPass ? 0u : 1u) << duringPass;
  }
}

}  // namespace
}  // namespace tll
