// The prober's thread: the round trip to each trading server the watcher's last pass showed,
// measured at most once per interval (watch/probe.h for the rules, watch/tcp_probe.h for the
// handshakes), the latest figures kept per server for the answers, and the events the
// measurements give kept and handed to the notifier as the watcher's are. It sends only to the
// servers a pass showed a terminal connected to. Serving shares nothing with it but the figures
// table and the kept events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "watch/event_store.h"
#include "watch/notifier.h"
#include "watch/probe.h"

namespace tll {

// The latest measurement of each server, shared by the prober (which writes) and the requests
// (which copy it). Thread-safe; at most kMaxProbedServers servers.
class ProbeTable {
 public:
  // Keeps the measurement, unless the table is full and the server not in it.
  void put(const ServerAddress& server, ServerProbe probe);
  // Forgets the servers not in `current`.
  void keepOnly(const std::vector<ProbedServer>& current);
  ServerProbes snapshot() const;

 private:
  mutable std::mutex mutex_;
  ServerProbes probes_;
};

// The handshakes of one round (probeServers, or a fake in tests).
using ProbeRun = std::function<std::vector<std::vector<ProbeTry>>(
    const std::vector<ServerAddress>& servers, std::stop_token stop)>;

struct ProberOptions {
  std::chrono::milliseconds interval{60000};  // per server, from one measurement to the next
  double latencyAlertMs = 0;                  // 0: no latency events
  ProbeRun probe;
  // The time text of events and figures for a time on the machine's clock.
  std::function<std::string(std::chrono::system_clock::time_point)> timeText;
  ProbeTable* table = nullptr;   // required; outlives the prober
  EventStore* store = nullptr;   // required; outlives the prober
  Notifier* notifier = nullptr;  // none: events are kept, not sent
};

class Prober {
 public:
  explicit Prober(ProberOptions options);
  ~Prober();  // stop()
  Prober(const Prober&) = delete;
  Prober& operator=(const Prober&) = delete;

  // Starts the thread, which waits for the first servers. Once only.
  void start();
  // The servers of the watcher's latest pass: the ones due are measured as soon as the round in
  // progress ends. Any thread.
  void setServers(std::vector<ProbedServer> servers);
  // Asks the thread to end, without waiting. Any thread.
  void requestStop();
  // Asks the thread to end and waits for it: a round in progress ends within a slice of its
  // wait and gives nothing. Idempotent.
  void stop();

 private:
  void run(std::stop_token stop);
  void round(std::stop_token stop, const std::vector<ProbedServer>& servers,
             const std::vector<ServerAddress>& due);

  ProberOptions options_;
  ProbeSchedule schedule_;                   // the thread's only
  std::map<ServerKey, ServerAlarm> alarms_;  // the thread's only
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::vector<ProbedServer> servers_;  // under mutex_
  bool serversChanged_ = false;        // under mutex_
  std::jthread thread_;
};

}  // namespace tll
