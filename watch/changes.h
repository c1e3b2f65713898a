// Turns the watcher's passes over the machine's terminals into event records: what changed since
// the state last reported, once it has held. Pure: no thread, no clock, no I/O; the caller runs
// the passes, gives each its time and keeps the events (ids are the store's to give).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lookup/terminals.h"
#include "watch/event.h"

namespace tll {

// The remote end of a terminal's trading connection (its first established connection).
struct ServerAddress {
  std::string host;
  std::int64_t port = 0;
  bool operator==(const ServerAddress&) const = default;
};

// One terminal as one pass saw it. A part that could not be read this pass (its flag false) is
// unknown: its members are not looked at, and it neither confirms nor contradicts a change.
struct WatchedTerminal {
  std::int64_t pid = 0;
  std::string processName;

  bool connectionsRead = true;
  std::optional<ServerAddress> server;  // none: no established connection

  bool identityRead = true;  // what the journal says
  std::optional<std::string> account;
  std::optional<std::string> serverName;  // the login line's server name
  std::optional<std::string> accessPoint;
  bool journalDisconnected = false;  // the journal's last word on the session is a disconnection
};

struct WatchedPass {
  // False when the process list could not be read: the whole pass is unknown and gives nothing.
  bool processesRead = true;
  std::vector<WatchedTerminal> terminals;  // in the pass's order
  std::string time;                        // the text every event of the pass carries (RFC 3339)
};

// The pass as scanTerminals returned it, every part taken as read.
WatchedPass watchedPass(const std::vector<TerminalState>& terminals, std::string time);

// What the detector keeps of one terminal (changes.cpp).
struct TrackedTerminal;

// Keeps what was last reported of every terminal and the changes that wait to be confirmed, and
// turns each pass into the events it gives.
//
// - The first pass that could be read is the baseline: one watch_started event, nothing else.
// - A terminal is its PID and process name: a restart is one terminal_exited and one
//   terminal_started.
// - A change counts once two passes in a row have seen it, passes that could not read that part
//   not counted; a change seen for one pass and then undone gives nothing. The exception is a
//   disconnection the journal tells, which counts at once.
// - A terminal whose journal's last word is a disconnection counts as not connected, whatever the
//   connection table shows: the table can lag behind the socket's close, and a terminal that
//   connects again logs in again, which ends that word.
// - A value the journal stops telling is not a change (it stays as reported), and one it starts
//   telling is learned without an event; so is a part that was unknown until now.
// - An event's subject is the terminal as reported after the pass, its previous (disconnected,
//   account_changed, server_changed) as reported before it; host, port and access point only
//   while connected, what was never read null.
// - account_changed needs a known account before and after; it tells the whole change, so no
//   server_changed comes with it. server_changed needs a connection before and after, and another
//   host, port, server name or access point.
class ChangeDetector {
 public:
  ChangeDetector();
  ~ChangeDetector();
  ChangeDetector(ChangeDetector&&) noexcept;
  ChangeDetector& operator=(ChangeDetector&&) noexcept;

  // The events of one pass, ids 0: the exits first (in the order the terminals were last seen),
  // then each terminal of the pass in its order, each in the kind order terminal_started,
  // disconnected, account_changed, server_changed, connected. Nothing when the process list
  // could not be read; the waiting changes then wait as they were.
  std::vector<Event> next(const WatchedPass& pass);

 private:
  bool started_ = false;
  std::vector<TrackedTerminal> terminals_;  // in the order last seen
};

}  // namespace tll
