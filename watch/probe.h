// The round trip to the terminals' trading servers, as rules: which servers a pass shows, which
// of them are due for a measurement, the figures of one measurement's tries, and the events a
// server's measurements give. Pure: no thread, no socket, no clock; the prober (watch/prober.h)
// gives the times and runs the handshakes (watch/tcp_probe.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "watch/changes.h"

namespace tll {

// Servers measured at most: the ones a pass shows after them are not measured (a machine runs a
// few dozen terminals).
inline constexpr std::size_t kMaxProbedServers = 1000;
// Handshakes per measurement, and the time each may take.
inline constexpr int kProbeTries = 3;
inline constexpr std::chrono::milliseconds kProbeTryLimit{2000};

// A server as the key of a table: host, then port.
using ServerKey = std::pair<std::string, std::int64_t>;
inline ServerKey serverKey(const ServerAddress& s) { return {s.host, s.port}; }

// A server to measure, with the login server name of the first terminal connected to it (what
// its events' texts name it by).
struct ProbedServer {
  ServerAddress address;
  std::optional<std::string> serverName;
};

// The distinct trading servers of the pass's terminals, in the order of their first terminal, at
// most kMaxProbedServers. Nothing when the pass cannot tell them: the process list or the
// connection table could not be read.
std::optional<std::vector<ProbedServer>> connectedServers(const WatchedPass& pass);

// One try: its time from the connect call to the established connection in milliseconds, or
// nothing when it failed (refused, no answer within the limit, no route).
using ProbeTry = std::optional<double>;

// What one measurement of a server says.
struct ProbeFigures {
  bool reachable = false;          // at least one try answered
  std::optional<double> medianMs;  // of the tries that answered (the mean of the middle two
  std::optional<double> minMs;     // of an even count), to the microsecond; none when none did
};

ProbeFigures probeFigures(const std::vector<ProbeTry>& tries);

// The latest measurement of one server, as the answers show it.
struct ServerProbe {
  ProbeFigures figures;
  std::string at;  // when it began, as the events' times (RFC 3339)
};
using ServerProbes = std::map<ServerKey, ServerProbe>;

// When each server was last measured, and which are due: a server is due when it was never
// measured or its last measurement began at least an interval ago. A server that no terminal
// shows for a while keeps its time until an interval has passed, so that a connection that comes
// and goes does not make its server measured more often.
class ProbeSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProbeSchedule(std::chrono::milliseconds interval) : interval_(interval) {}

  // The servers of `current` that are due at `now`, each once, in their order.
  std::vector<ServerAddress> due(const std::vector<ProbedServer>& current,
                                 Clock::time_point now) const;
  // Records that a measurement of the server began at `at`.
  void measured(const ServerAddress& server, Clock::time_point at);
  // Forgets the servers not in `current` that are due at `now` (one that comes back is then due
  // at once), and the longest measured beyond kMaxProbedServers of those not in `current`.
  void keepOnly(const std::vector<ProbedServer>& current, Clock::time_point now);
  bool knows(const ServerKey& server) const { return last_.contains(server); }
  // When the next server of `current` is due; nothing when there is none.
  std::optional<Clock::time_point> nextDue(const std::vector<ProbedServer>& current) const;

 private:
  std::chrono::milliseconds interval_;
  std::map<ServerKey, Clock::time_point> last_;
};

// The events of one server's measurements. A change counts once two measurements in a row have
// shown it, except that a server that answers again is reachable at once:
// - server_unreachable when no try answered in two measurements in a row;
// - server_reachable at the first measurement that answers after that;
// - latency_high when the median was above the alert in two answered measurements in a row,
//   latency_normal when it was at most the alert in two in a row after that. A measurement
//   without an answer neither confirms nor contradicts the latency.
// An alert of 0 or less gives no latency events.
class ServerAlarm {
 public:
  // The kinds (watch/event.h) the measurement gives, in order.
  std::vector<std::string_view> next(const ProbeFigures& figures, double alertMs);
  // Whether the last event told of a fault (server_unreachable or latency_high): the server's
  // state is then worth keeping while no terminal is connected to it, so that its recovery is
  // told when one is again.
  bool raised() const { return unreachable_ || high_; }

 private:
  bool unreachable_ = false;
  int failures_ = 0;  // measurements in a row without an answer
  bool high_ = false;
  int against_ = 0;  // answered measurements in a row that contradict high_
};

// The event of a server's measurement: no terminal, the server's host, port and name; the text
// tells the figures ("The round trip to 203.0.113.7:443 (Broker-Demo) is 85.2 ms, above the
// alert of 50 ms.").
Event probeEvent(std::string_view kind, const ProbedServer& server, const ProbeFigures& figures,
                 double alertMs, const std::string& time);

// "3.2": milliseconds with one decimal, as the texts show them.
std::string millisecondsText(double ms);

}  // namespace tll
