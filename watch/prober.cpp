/*
 * Runs the measuring loop on its own thread and passes the results on. setServers() leaves the
 * latest list under mutex_; run() copies it, prunes the old state, and either measures the due
 * servers in round() or sleeps until the next is due, the list changes or a stop is asked. Figures
 * go to the shared table, events to the store and then to the notifier. The schedule and the
 * alarms need no lock because only this thread touches them.
 */
#include "watch/prober.h"

#include <exception>
#include <set>
#include <utility>

namespace tll {

void ProbeTable::put(const ServerAddress& server, ServerProbe probe) {
  std::lock_guard<std::mutex> lock(mutex_);
  const ServerKey key = serverKey(server);
  // A full table still updates the servers it holds; only new ones are turned away.
  if (!probes_.contains(key) && probes_.size() >= kMaxProbedServers) return;
  probes_[key] = std::move(probe);
}

void ProbeTable::keepOnly(const std::vector<ProbedServer>& current) {
  std::set<ServerKey> keep;
  for (const ProbedServer& s : current) keep.insert(serverKey(s.address));
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(probes_, [&keep](const auto& entry) { return !keep.contains(entry.first); });
}

ServerProbes ProbeTable::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return probes_;
}

Prober::Prober(ProberOptions options)
    : options_(std::move(options)), schedule_(options_.interval) {}

Prober::~Prober() { stop(); }

void Prober::start() {
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void Prober::setServers(std::vector<ProbedServer> servers) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The list replaces the previous one, so a server left out counts as gone.
    servers_ = std::move(servers);
    serversChanged_ = true;
  }
  wake_.notify_all();
}

// The waits in run() take the stop token, so this request also wakes a sleeping thread without a
// notification.
void Prober::requestStop() { thread_.request_stop(); }

void Prober::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void Prober::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::vector<ProbedServer> servers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      servers = servers_;
      // Cleared under the same lock as the copy: a list set after this raises the flag again, and
      // the wait below then returns at once.
      serversChanged_ = false;
    }
    // The figures show only for servers a terminal is connected to; the schedule and the events'
    // state of a server gone are kept until it is due again.
    const auto now = ProbeSchedule::Clock::now();
    // Must come before the alarms are pruned, because they ask the schedule which servers it still
    // knows.
    schedule_.keepOnly(servers, now);
    options_.table->keepOnly(servers);
    // A calm alarm goes with its schedule entry. A raised one stays so that recovery can be told
    // later, unless more than kMaxProbedServers alarms have gathered.
    std::erase_if(alarms_, [this](const auto& entry) {
      return !schedule_.knows(entry.first) &&
             (!entry.second.raised() || alarms_.size() > kMaxProbedServers);
    });
    const std::vector<ServerAddress> due = schedule_.due(servers, now);
    if (!due.empty()) {
      try {
        round(stop, servers, due);
      } catch (const std::exception&) {
        // A round that could not be made gives nothing; the servers are due again next interval.
      }
      // Starts over instead of sleeping, since the list may have changed during the round.
      continue;
    }
    const std::optional<ProbeSchedule::Clock::time_point> next = schedule_.nextDue(servers);
    std::unique_lock<std::mutex> lock(mutex_);
    if (next) {
      wake_.wait_until(lock, stop, *next, [this] { return serversChanged_; });
    } else {
      wake_.wait(lock, stop, [this] { return serversChanged_; });
    }
  }
}

void Prober::round(std::stop_token stop, const std::vector<ProbedServer>& servers,
                   const std::vector<ServerAddress>& due) {
  const auto began = ProbeSchedule::Clock::now();
  const auto beganWall = std::chrono::system_clock::now();
  // Marked before the handshakes, so a round that throws or gives nothing still uses up its
  // interval; otherwise run() would retry at once in a tight loop.
  for (const ServerAddress& s : due) schedule_.measured(s, began);
  const std::vector<std::vector<ProbeTry>> tries = options_.probe(due, stop);
  // Results are matched to servers by index, so a list of another length cannot be used, and a
  // stopped round may be incomplete.
  if (stop.stop_requested() || tries.size() != due.size()) return;
  const std::string at = options_.timeText(beganWall);
  std::vector<Event> events;
  for (std::size_t i = 0; i < due.size(); ++i) {
    const ProbeFigures figures = probeFigures(tries[i]);
    options_.table->put(due[i], {figures, at});
    // A match is found because `due` was drawn from `servers`; the lookup brings back the name,
    // which `due` does not carry.
    const ProbedServer* server = nullptr;
    for (const ProbedServer& s : servers)
      if (s.address == due[i]) server = &s;
    for (std::string_view kind : alarms_[serverKey(due[i])].next(figures, options_.latencyAlertMs))
      events.push_back(probeEvent(kind, *server, figures, options_.latencyAlertMs, at));
  }
  if (events.empty()) return;
  // The events the store returns replace the ones passed in, so the notifier is given them as the
  // store returned them, and only after the store has had them.
  events = options_.store->add(std::move(events));
  if (options_.notifier) {
    for (const Event& e : events) options_.notifier->push(e);
  }
}

}  // namespace tll
