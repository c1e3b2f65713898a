/*
 * Checks the parts of server probing that need neither a socket nor a running clock: choosing
 * servers from a pass over the terminals, reducing tries to figures, deciding when a server is
 * due, turning a run of measurements into event kinds, and wording the event. Time points and
 * figures are handed in as arguments, so each outcome is exact. The schedule and the alarm carry
 * state from call to call, so the order of calls within a test matters.
 */
#include "watch/probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tll {
namespace {

using namespace std::chrono_literals;
using Clock = ProbeSchedule::Clock;

// A null `server` stands for a terminal without a connection; it still has a server name.
WatchedTerminal terminal(std::int64_t pid, std::optional<ServerAddress> server,
                         std::string serverName = "Broker-Live") {
  WatchedTerminal t;
  t.pid = pid;
  t.processName = "terminal64.exe";
  t.server = std::move(server);
  t.serverName = std::move(serverName);
  return t;
}

std::vector<ProbedServer> servers(std::vector<ServerAddress> addresses) {
  std::vector<ProbedServer> out;
  for (ServerAddress& a : addresses) out.push_back({std::move(a), std::nullopt});
  return out;
}

// A server is its host and port together. Terminals 1 and 4 share one, which keeps the name
// "Broker-A" of the first; terminal 5 differs by port alone and counts as another; terminal 2 has
// no connection and adds nothing.
TEST(ProbeServers, EachServerOnceInTheOrderOfItsFirstTerminal) {
  WatchedPass pass;
  pass.terminals = {terminal(1, ServerAddress{"203.0.113.7", 443}, "Broker-A"),
                    terminal(2, std::nullopt),
                    terminal(3, ServerAddress{"2001:db8::5", 443}, "Broker-B"),
                    terminal(4, ServerAddress{"203.0.113.7", 443}, "Broker-C"),
                    terminal(5, ServerAddress{"203.0.113.7", 444})};

  const std::vector<ProbedServer> got = connectedServers(pass).value();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].address, (ServerAddress{"203.0.113.7", 443}));
  EXPECT_EQ(got[0].serverName, "Broker-A");
  EXPECT_EQ(got[1].address, (ServerAddress{"2001:db8::5", 443}));
  EXPECT_EQ(got[2].address, (ServerAddress{"203.0.113.7", 444}));

  // A pass that could not read the process list or the connection table tells nothing: not
  // that the servers are gone.
  WatchedPass unread = pass;
  // One unread terminal is enough to void the whole pass, even this one, which showed no server.
  unread.terminals[1].connectionsRead = false;
  EXPECT_FALSE(connectedServers(unread));
  unread = pass;
  unread.processesRead = false;
  EXPECT_FALSE(connectedServers(unread));
  // A pass that was read and found no terminals gives an empty list, which is an answer, unlike
  // the missing value above.
  EXPECT_TRUE(connectedServers(WatchedPass{}).value().empty());
}

TEST(ProbeServers, AtMostTheNamedNumber) {
  WatchedPass pass;
  // The addresses differ only by port, so none fall together as duplicates and the cap alone
  // limits the result.
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(kMaxProbedServers) + 5; ++i)
    pass.terminals.push_back(terminal(i + 1, ServerAddress{"192.0.2.1", i + 1}));
  EXPECT_EQ(connectedServers(pass)->size(), kMaxProbedServers);
}

TEST(ProbeFigures, MedianAndMinimumOfTheTriesThatAnswered) {
  const struct {
    std::vector<ProbeTry> tries;
    bool reachable;
    std::optional<double> median;
    std::optional<double> min;
  } cases[] = {
      {{3.2, 1.5, 40.0}, true, 3.2, 1.5},
      {{40.0, std::nullopt, 2.0}, true, 21.0, 2.0},  // two answered: the mean of the two
      {{std::nullopt, 7.25, std::nullopt}, true, 7.25, 7.25},
      {{std::nullopt, std::nullopt, std::nullopt}, false, std::nullopt, std::nullopt},
      {{}, false, std::nullopt, std::nullopt},
      {{0.0123456, 0.0123456, 0.5}, true, 0.012, 0.012},  // to the microsecond
      {{-1.0, 4.0, std::nullopt}, true, 4.0, 4.0},        // a clock that went back is no answer
  };
  // A try is a time in milliseconds, or nothing when no answer came. Missing and negative tries
  // are left out before the median is taken: {40, none, 2} leaves 2 and 40, whose mean is 21. One
  // usable try is enough to be reachable.
  for (const auto& c : cases) {
    const ProbeFigures f = probeFigures(c.tries);
    EXPECT_EQ(f.reachable, c.reachable) << testing::PrintToString(c.tries);
    EXPECT_EQ(f.medianMs, c.median) << testing::PrintToString(c.tries);
    EXPECT_EQ(f.minMs, c.min) << testing::PrintToString(c.tries);
  }
}

TEST(ProbeSchedule, OneMeasurementPerServerPerInterval) {
  ProbeSchedule schedule(60s);
  const ServerAddress a{"203.0.113.7", 443};
  const ServerAddress b{"203.0.113.8", 443};
  // Many terminals on one server: one measurement.
  const std::vector<ProbedServer> current = servers({a, a, b, a});
  // Well past the clock's zero, so that real measurement times cannot be mistaken for an unset
  // one.
  const Clock::time_point t0 = Clock::time_point() + 1000h;

  EXPECT_EQ(schedule.due(current, t0), (std::vector<ServerAddress>{a, b}));
  // A server never measured is due at once, which `nextDue` tells as the earliest time point there
  // is.
  EXPECT_EQ(schedule.nextDue(current), Clock::time_point::min());
  schedule.measured(a, t0);
  schedule.measured(b, t0 + 10s);
  EXPECT_TRUE(schedule.due(current, t0 + 59s).empty());
  // The earliest of the servers' times wins: a is due at 60 s, b at 70 s.
  EXPECT_EQ(schedule.nextDue(current), t0 + 60s);
  // The interval's end is inclusive: at exactly 60 s a is due, while b, measured 10 s later, is
  // not.
  EXPECT_EQ(schedule.due(current, t0 + 60s), (std::vector<ServerAddress>{a}));
  EXPECT_EQ(schedule.due(current, t0 + 70s), (std::vector<ServerAddress>{a, b}));

  // A server no terminal shows for a while keeps its time until it is due: a connection that
  // comes and goes does not make it measured sooner. Once due, it is forgotten.
  schedule.keepOnly(servers({b}), t0 + 30s);
  // a was left out of the list just given to `keepOnly`, yet its 60 s are not over, so it is still
  // known and not due.
  EXPECT_TRUE(schedule.due(current, t0 + 30s).empty());
  schedule.keepOnly(servers({b}), t0 + 60s);
  EXPECT_FALSE(schedule.knows(serverKey(a)));
  EXPECT_TRUE(schedule.knows(serverKey(b)));
  EXPECT_EQ(schedule.nextDue(servers({b})), t0 + 70s);
  // With no servers there is no time to wake for, so the result is empty and not some far time
  // point.
  EXPECT_FALSE(schedule.nextDue({}));
}

TEST(ProbeSchedule, KeepsAtMostTheNamedNumberOfServersGone) {
  ProbeSchedule schedule(60s);
  const Clock::time_point t0 = Clock::time_point() + 1000h;
  const std::int64_t n = static_cast<std::int64_t>(kMaxProbedServers) + 10;
  // Each server is measured 1 ms after the one before, which gives the clear order of age that the
  // cap goes by.
  for (std::int64_t i = 0; i < n; ++i)
    schedule.measured({"192.0.2.1", i + 1}, t0 + std::chrono::milliseconds(i));
  // No server is current and none has reached its 60 s, so only the cap can remove any: ten too
  // many, hence ports 1 to 10 go and 11 is the oldest left.
  schedule.keepOnly({}, t0 + 1s);
  EXPECT_FALSE(schedule.knows({"192.0.2.1", 10}));  // the earliest measured go first
  EXPECT_TRUE(schedule.knows({"192.0.2.1", 11}));
  EXPECT_TRUE(schedule.knows({"192.0.2.1", n}));
}

// A measurement as a letter: u answered under the alert, H answered above it, x no try answered.
ProbeFigures figuresOf(char letter) {
  // Default figures are those of a server that did not answer.
  if (letter == 'x') return {};
  // The minimum is 2.0 for both letters, below the alert of 50, so a high can only be told from
  // the median.
  return {true, letter == 'H' ? 80.0 : 3.0, 2.0};
}

// Feeds the whole sequence to one alarm, so each letter is judged in the light of those before it,
// and joins the kinds of all steps in order.
std::vector<std::string> kindsOf(const std::string& sequence, double alertMs = 50) {
  ServerAlarm alarm;
  std::vector<std::string> kinds;
  for (char c : sequence) {
    for (std::string_view k : alarm.next(figuresOf(c), alertMs)) kinds.emplace_back(k);
  }
  return kinds;
}

TEST(ServerAlarm, AChangeCountsOnceTwoMeasurementsShowIt) {
  using K = std::vector<std::string>;
  // Going up, going down and becoming unreachable each take two measurements, but a single answer
  // ends an outage. A missing answer does not break a pair of highs, as "uHxH" shows, while an
  // answer does break a pair of misses, as in "uxux". The high state outlasts an outage: "HHxxuu"
  // gives no second latency_high, and latency_normal comes only after two u.
  const struct {
    std::string sequence;
    K kinds;
  } cases[] = {
      {"uuuu", {}},
      {"uHuHu", {}},  // one high measurement at a time is no news
      {"uHH", {"latency_high"}},
      {"HH", {"latency_high"}},  // from the first measurements on
      {"HHHH", {"latency_high"}},
      {"HHuH", {"latency_high"}},
      {"HHuu", {"latency_high", "latency_normal"}},
      {"HHxuu", {"latency_high", "latency_normal"}},  // no answer: neither high nor normal
      {"uHxH", {"latency_high"}},
      {"ux", {}},
      {"uxux", {}},
      {"uxx", {"server_unreachable"}},
      {"xx", {"server_unreachable"}},
      {"uxxxx", {"server_unreachable"}},
      {"uxxu", {"server_unreachable", "server_reachable"}},  // an answer counts at once
      {"uxxH", {"server_unreachable", "server_reachable"}},
      {"xxHH", {"server_unreachable", "server_reachable", "latency_high"}},
      {"HHxxuu", {"latency_high", "server_unreachable", "server_reachable", "latency_normal"}},
  };
  for (const auto& c : cases) EXPECT_EQ(kindsOf(c.sequence), c.kinds) << c.sequence;
  // A fault told and not yet recovered is what the prober keeps of a server no terminal shows.
  const struct {
    std::string sequence;
    bool raised;
  } raised[] = {{"", false},   {"x", false}, {"xx", true},    {"xxu", false},
                {"uH", false}, {"HH", true}, {"HHuu", false}, {"HHxx", true}};
  // Here the state after the last letter counts, not the events: "uH" has one high and raises
  // nothing, "xxu" has recovered, and "HHxx" ends with both faults open.
  for (const auto& c : raised) {
    ServerAlarm alarm;
    for (char m : c.sequence) alarm.next(figuresOf(m), 50);
    EXPECT_EQ(alarm.raised(), c.raised) << c.sequence;
  }
  // Without an alert, no latency events.
  EXPECT_EQ(kindsOf("HHHxx", 0), K{"server_unreachable"});
}

TEST(ProbeEvent, NamesTheServerAndTellsTheFigures) {
  const ProbedServer server{{"203.0.113.7", 443}, "Broker-Demo"};
  // The median and the minimum differ, so the text shows that it tells the median. 85.25 lies
  // halfway between two tenths and comes out as 85.2, not 85.3.
  const ProbeFigures high{true, 85.25, 80.0};
  const std::string time = "2026-12-15T09:15:02.114+04:00";
  const struct {
    std::string_view kind;
    ProbedServer server;
    ProbeFigures figures;
    std::string text;
  } cases[] = {
      {event_kind::latencyHigh, server, high,
       "The round trip to 203.0.113.7:443 (Broker-Demo) is 85.2 ms, above the alert of 50.0 ms."},
      {event_kind::latencyNormal,
       server,
       {true, 3.21, 3.0},
       "The round trip to 203.0.113.7:443 (Broker-Demo) is back to 3.2 ms, within the alert of "
       "50.0 ms."},
      {event_kind::serverUnreachable,
       {{"2001:db8::5", 443}, std::nullopt},
       {},
       "Server [2001:db8::5]:443 does not answer the handshake."},
      {event_kind::serverReachable,
       server,
       {true, 3.0, 3.0},
       "Server 203.0.113.7:443 (Broker-Demo) answers again, round trip 3.0 ms."},
  };
  for (const auto& c : cases) {
    const Event e = probeEvent(c.kind, c.server, c.figures, 50, time);
    EXPECT_EQ(e.text, c.text);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.time, time);
    // The event concerns a server that several terminals may share, so it names no process.
    EXPECT_FALSE(e.pid);
    // The subject keeps the bare host: the brackets around an IPv6 address appear in the text
    // only.
    EXPECT_EQ(e.subject.host, c.server.address.host);
    EXPECT_EQ(e.subject.port, c.server.address.port);
    // Without a known name the subject's server stays empty, and the text leaves out the
    // parentheses.
    EXPECT_EQ(e.subject.server, c.server.serverName);
  }
}

}  // namespace
}  // namespace tll
