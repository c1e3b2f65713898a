#include "watch/prober.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tll {
namespace {

using namespace std::chrono_literals;

// How long a test waits for the prober's thread before it calls it hung: a bound, not a measure.
constexpr auto kHung = 20s;

// Answers the prober's rounds from a script, one entry per round (every server of the round
// gets the entry's tries), and records the servers of each round. Once the script is spent, a
// round waits for the stop, as a round of handshakes that never answer would.
class ScriptedRounds {
 public:
  explicit ScriptedRounds(std::vector<std::vector<ProbeTry>> script) : script_(std::move(script)) {}

  ProbeRun run() {
    return [this](const std::vector<ServerAddress>& servers, std::stop_token stop) {
      std::unique_lock<std::mutex> lock(mutex_);
      rounds_.push_back(servers);
      changed_.notify_all();
      if (rounds_.size() > script_.size()) {
        changed_.wait(lock, stop, [] { return false; });
        return std::vector<std::vector<ProbeTry>>(servers.size(), {std::nullopt});
      }
      return std::vector<std::vector<ProbeTry>>(servers.size(), script_[rounds_.size() - 1]);
    };
  }
  // The rounds once there have been `n`; fails the test when they never come.
  std::vector<std::vector<ServerAddress>> waitForRounds(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, kHung, [&] { return rounds_.size() >= n; }));
    return rounds_;
  }

 private:
  std::vector<std::vector<ProbeTry>> script_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<std::vector<ServerAddress>> rounds_;
};

struct Fixture {
  ProbeTable table;
  EventStore store{EventStoreOptions{}};

  ProberOptions options(ScriptedRounds& rounds, std::chrono::milliseconds interval) {
    ProberOptions o;
    o.interval = interval;
    o.latencyAlertMs = 50;
    o.probe = rounds.run();
    o.timeText = [](std::chrono::system_clock::time_point) {
      return std::string("2026-12-15T09:15:02.114+04:00");
    };
    o.table = &table;
    o.store = &store;
    return o;
  }
};

using Script = std::vector<std::vector<ProbeTry>>;

const ServerAddress kA{"203.0.113.7", 443};
const ServerAddress kB{"203.0.113.8", 443};

TEST(Prober, MeasuresEachServerOnceAndKeepsItsFigures) {
  Fixture f;
  ScriptedRounds rounds({{3.0, 1.0, 5.0}});
  Prober prober(f.options(rounds, 1ms));
  prober.start();
  prober.setServers({{kA, "Broker-Live"}, {kB, std::nullopt}});
  const auto got = rounds.waitForRounds(2);  // the second round waits for the stop
  prober.stop();
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0], (std::vector<ServerAddress>{kA, kB}));
  const ServerProbes probes = f.table.snapshot();
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_EQ(probes.at(serverKey(kA)).figures.medianMs, 3.0);
  EXPECT_EQ(probes.at(serverKey(kA)).figures.minMs, 1.0);
  EXPECT_EQ(probes.at(serverKey(kA)).at, "2026-12-15T09:15:02.114+04:00");
}

TEST(Prober, ASecondPassOfTheSameServersWithinTheIntervalMeasuresNothing) {
  Fixture f;
  ScriptedRounds rounds(Script{{3.0}, {3.0}});
  Prober prober(f.options(rounds, 3600s));
  prober.start();
  prober.setServers({{kA, std::nullopt}});
  rounds.waitForRounds(1);
  prober.setServers({{kA, std::nullopt}});
  prober.setServers({{kA, std::nullopt}, {kB, std::nullopt}});
  const auto got = rounds.waitForRounds(2);
  prober.stop();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], (std::vector<ServerAddress>{kB}));  // only the new one
}

TEST(Prober, EventsOfTwoMeasurementsAreKept) {
  Fixture f;
  const ProbeTry none = std::nullopt;
  ScriptedRounds rounds({{none, none, none}, {none, none, none}, {2.0}, {90.0}, {91.0}});
  Prober prober(f.options(rounds, 1ms));
  prober.start();
  prober.setServers({{kA, "Broker-Live"}});
  rounds.waitForRounds(6);
  prober.stop();
  std::vector<std::string> kinds;
  for (const Event& e : f.store.kept()) kinds.push_back(e.kind);
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"server_unreachable", "server_reachable", "latency_high"}));
  EXPECT_EQ(f.store.kept().back().text,
            "The round trip to 203.0.113.7:443 (Broker-Live) is 91.0 ms, above the alert of "
            "50.0 ms.");
}

TEST(Prober, StopEndsARoundInProgressAndAServerGoneIsForgotten) {
  Fixture f;
  ScriptedRounds rounds(Script{{4.0}});
  Prober prober(f.options(rounds, 1ms));
  prober.start();
  prober.setServers({{kA, std::nullopt}});
  rounds.waitForRounds(2);  // the second round hangs until the stop
  EXPECT_EQ(f.table.snapshot().size(), 1u);
  prober.stop();  // returns: the hanging round saw the stop
  EXPECT_EQ(f.table.snapshot().size(), 1u);

  Fixture g;
  ScriptedRounds more(Script{{4.0}});
  Prober second(g.options(more, 3600s));
  second.start();
  second.setServers({{kA, std::nullopt}});
  more.waitForRounds(1);
  second.setServers({});
  // The prober forgets kA on its next wake; a new server makes it measure again.
  second.setServers({{kB, std::nullopt}});
  more.waitForRounds(2);
  second.stop();
  EXPECT_FALSE(g.table.snapshot().contains(serverKey(kA)));
}

}  // namespace
}  // namespace tll
