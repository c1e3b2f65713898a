/*
 * Decides which servers to measure, when, and what the results mean, without doing any input or
 * output itself. connectedServers() reduces a pass to distinct servers, ProbeSchedule picks those
 * whose interval has run out, probeFigures() condenses the tries of one measurement, and
 * ServerAlarm turns successive figures into event kinds that probeEvent() words. ProbeSchedule and
 * ServerAlarm carry state between calls and take no lock, so one thread must own them. Servers are
 * matched by host and port throughout; the name serves only the texts.
 */
#include "watch/probe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace tll {
namespace {

// Measurements in a row that confirm a change.
constexpr int kMeasurementsToHold = 2;

// Rounds to three decimals of a millisecond: 12.34567 becomes 12.346.
double toMicroseconds(double ms) { return std::round(ms * 1000) / 1000; }

std::string hostAndPort(const ServerAddress& s) {
  // A colon in the host marks an IPv6 address, which needs brackets to keep its last group apart
  // from the port.
  const bool v6 = s.host.find(':') != std::string::npos;
  return (v6 ? "[" + s.host + "]" : s.host) + ":" + std::to_string(s.port);
}

std::string serverText(const ProbedServer& s) {
  return hostAndPort(s.address) + (s.serverName ? " (" + *s.serverName + ")" : "");
}

}  // namespace

std::string millisecondsText(double ms) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", ms);
  return text;
}

std::optional<std::vector<ProbedServer>> connectedServers(const WatchedPass& pass) {
  if (!pass.processesRead) return std::nullopt;
  std::vector<ProbedServer> servers;
  std::set<ServerKey> seen;
  for (const WatchedTerminal& t : pass.terminals) {
    // One unreadable terminal voids the answer instead of shortening the list, since a partial
    // list would look as if servers had gone. An empty list, by contrast, means that no server is
    // connected.
    if (!t.connectionsRead) return std::nullopt;
    if (!t.server) continue;
    if (servers.size() >= kMaxProbedServers) break;
    if (!seen.insert(serverKey(*t.server)).second) continue;
    // The first terminal on a server settles its name, even when that name is absent; later
    // terminals on the same server do not fill it in.
    servers.push_back({*t.server, t.identityRead ? t.serverName : std::nullopt});
  }
  return servers;
}

ProbeFigures probeFigures(const std::vector<ProbeTry>& tries) {
  std::vector<double> answered;
  for (const ProbeTry& t : tries) {
    // NaN has no place in an ordering and would break the sort below, so only finite, non-negative
    // times count as answers.
    if (t && std::isfinite(*t) && *t >= 0) answered.push_back(*t);
  }
  ProbeFigures f;
  if (answered.empty()) return f;
  std::sort(answered.begin(), answered.end());
  const std::size_t n = answered.size();
  // Of 80, 85.2 and 200 ms the median is 85.2, so one slow try does not move it; of two answers,
  // 80 and 90, it is 85.
  const double median = n % 2 == 1 ? answered[n / 2] : (answered[n / 2 - 1] + answered[n / 2]) / 2;
  f.reachable = true;
  f.medianMs = toMicroseconds(median);
  f.minMs = toMicroseconds(answered.front());
  return f;
}

std::vector<ServerAddress> ProbeSchedule::due(const std::vector<ProbedServer>& current,
                                              Clock::time_point now) const {
  std::vector<ServerAddress> due;
  std::set<ServerKey> seen;
  for (const ProbedServer& s : current) {
    const ServerKey key = serverKey(s.address);
    if (!seen.insert(key).second) continue;
    const auto found = last_.find(key);
    // Due at exactly one interval, which matches the time nextDue() gives; a strict comparison
    // would let the prober wake at that time and find nothing to do.
    if (found == last_.end() || now - found->second >= interval_) due.push_back(s.address);
  }
  return due;
}

void ProbeSchedule::measured(const ServerAddress& server, Clock::time_point at) {
  last_[serverKey(server)] = at;
}

void ProbeSchedule::keepOnly(const std::vector<ProbedServer>& current, Clock::time_point now) {
  std::set<ServerKey> keep;
  for (const ProbedServer& s : current) keep.insert(serverKey(s.address));
  // A server that is gone keeps its time while the interval runs, so coming back early does not
  // earn it an extra measurement.
  std::erase_if(last_, [&](const auto& entry) {
    return !keep.contains(entry.first) && now - entry.second >= interval_;
  });
  // Of the servers gone, the ones measured last are kept.
  std::vector<std::pair<Clock::time_point, ServerKey>> gone;
  for (const auto& [key, at] : last_) {
    if (!keep.contains(key)) gone.emplace_back(at, key);
  }
  if (gone.size() <= kMaxProbedServers) return;
  // Pairs sort by time first, so the longest measured lead: with 1003 servers gone, the first 3
  // are erased.
  std::sort(gone.begin(), gone.end());
  for (std::size_t i = 0; i < gone.size() - kMaxProbedServers; ++i) last_.erase(gone[i].second);
}

std::optional<ProbeSchedule::Clock::time_point> ProbeSchedule::nextDue(
    const std::vector<ProbedServer>& current) const {
  std::optional<Clock::time_point> next;
  for (const ProbedServer& s : current) {
    const auto found = last_.find(serverKey(s.address));
    // A server never measured is due now: the time of the earliest one measured is no later.
    const Clock::time_point at =
        found == last_.end() ? Clock::time_point::min() : found->second + interval_;
    if (!next || at < *next) next = at;
  }
  return next;
}

std::vector<std::string_view> ServerAlarm::next(const ProbeFigures& figures, double alertMs) {
  std::vector<std::string_view> kinds;
  if (!figures.reachable) {
    // Once the server counts as unreachable, the count stops and no second event is given.
    // against_ is left alone on this path, so two high medians with an unanswered measurement
    // between them still count as two in a row.
    if (!unreachable_ && ++failures_ >= kMeasurementsToHold) {
      unreachable_ = true;
      kinds.push_back(event_kind::serverUnreachable);
    }
    return kinds;
  }
  failures_ = 0;
  if (unreachable_) {
    unreachable_ = false;
    kinds.push_back(event_kind::serverReachable);
  }
  if (alertMs <= 0 || !figures.medianMs) {
    against_ = 0;
    return kinds;
  }
  // A median equal to the alert is not above it.
  const bool above = *figures.medianMs > alertMs;
  // One measurement on the current side restarts the count: with an alert of 50 ms, medians 60,
  // 40, 60, 70 give latency_high only at 70.
  if (above == high_) {
    against_ = 0;
  } else if (++against_ >= kMeasurementsToHold) {
    high_ = above;
    against_ = 0;
    kinds.push_back(high_ ? event_kind::latencyHigh : event_kind::latencyNormal);
  }
  return kinds;
}

Event probeEvent(std::string_view kind, const ProbedServer& server, const ProbeFigures& figures,
                 double alertMs, const std::string& time) {
  Event e;
  e.time = time;
  e.kind = std::string(kind);
  e.subject.server = server.serverName;
  e.subject.host = server.address.host;
  e.subject.port = server.address.port;
  // The question mark stands in for a missing median, as when no try answered.
  const std::string rtt = figures.medianMs ? millisecondsText(*figures.medianMs) + " ms" : "?";
  const std::string alert = millisecondsText(alertMs) + " ms";
  if (kind == event_kind::latencyHigh) {
    e.text = "The round trip to " + serverText(server) + " is " + rtt + ", above the alert of " +
             alert + ".";
  } else if (kind == event_kind::latencyNormal) {
    e.text = "The round trip to " + serverText(server) + " is back to " + rtt + ", within the " +
             "alert of " + alert + ".";
  } else if (kind == event_kind::serverUnreachable) {
    e.text = "Server " + serverText(server) + " does not answer the handshake.";
  } else if (kind == event_kind::serverReachable) {
    e.text = "Server " + serverText(server) + " answers again, round trip " + rtt + ".";
  }
  return e;
}

}  // namespace tll
