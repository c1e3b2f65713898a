#include "watch/changes.h"

#include <map>
#include <set>
#include <utility>

#include "lookup/machine_steps.h"

namespace tll {

namespace {

// A change counts once this many passes in a row have seen it: one that lasts less than the
// interval between two passes is not news.
constexpr int kPassesToHold = 2;

using Link = std::optional<ServerAddress>;  // the trading connection, none when not connected

// What the journal tells of a terminal; an absent member is one it does not tell.
struct Journal {
  std::optional<std::string> account;
  std::optional<std::string> serverName;
  std::optional<std::string> accessPoint;
};

// A value as last reported, and another one that passes in a row have seen instead.
template <typename Value>
struct Held {
  std::optional<Value> reported;  // none until a pass first reads it
  std::optional<Value> candidate;
  int passes = 0;
};

// Two links agree when they are the same.
struct LinkRules {
  static bool agree(const Link& a, const Link& b) { return a == b; }
  static Link merge(const Link& a, const Link&) { return a; }
  static Link settle(const Link&, const Link& next) { return next; }
};

// Two journal readings agree when no member both tell differs: what one does not tell is no
// contradiction.
struct JournalRules {
  static bool agree(const Journal& a, const Journal& b) {
    const auto same = [](const std::optional<std::string>& x, const std::optional<std::string>& y) {
      return !x || !y || *x == *y;
    };
    return same(a.account, b.account) && same(a.serverName, b.serverName) &&
           same(a.accessPoint, b.accessPoint);
  }
  // `a`, with what only `b` tells.
  static Journal merge(const Journal& a, const Journal& b) {
    return {a.account ? a.account : b.account, a.serverName ? a.serverName : b.serverName,
            a.accessPoint ? a.accessPoint : b.accessPoint};
  }
  // Another account is another login: nothing of the one before carries over.
  static Journal settle(const Journal& before, const Journal& next) {
    if (before.account && next.account && *before.account != *next.account) return next;
    return merge(next, before);
  }
};

// Takes one pass's reading of a held value. Returns true when it confirms a change, which is
// then the reported value; `atOnce` confirms it without a second pass.
template <typename Rules, typename Value>
bool hold(Held<Value>& held, const Value& seen, bool atOnce = false) {
  if (!held.reported) {
    held.reported = seen;
    return false;
  }
  if (Rules::agree(*held.reported, seen)) {
    // Back to what was reported, unless the reading tells the two apart in nothing.
    if (!held.candidate || !Rules::agree(*held.candidate, seen)) {
      held.candidate.reset();
      held.passes = 0;
    }
    held.reported = Rules::merge(*held.reported, seen);
    return false;
  }
  if (held.candidate && Rules::agree(*held.candidate, seen)) {
    held.candidate = Rules::merge(*held.candidate, seen);
    ++held.passes;
  } else {
    held.candidate = seen;
    held.passes = 1;
  }
  if (!atOnce && held.passes < kPassesToHold) return false;
  held.reported = Rules::settle(*held.reported, *held.candidate);
  held.candidate.reset();
  held.passes = 0;
  return true;
}

// The changes of one terminal in one pass that make events.
struct Changes {
  bool disconnected = false;
  bool accountChanged = false;
  bool serverChanged = false;
  bool connected = false;
};

bool isConnected(const std::optional<Link>& link) { return link && *link; }

std::string hostAndPort(const std::string& host, std::int64_t port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// "(a, b)" of the parts that are known; nothing when none is.
std::string parenthesised(const std::optional<std::string>& a,
                          const std::optional<std::string>& b) {
  if (!a && !b) return "";
  if (a && b) return " (" + *a + ", " + *b + ")";
  return " (" + (a ? *a : *b) + ")";
}

std::string terminalText(const Event& e) {
  std::string text = "Terminal " + std::to_string(e.pid.value_or(0));
  if (e.subject.account) text += " (account " + *e.subject.account + ")";
  return text;
}

// Where a subject is connected: "203.0.113.7:443 (Broker-Live, Access Point EU)". The kinds that
// tell a place always know its host and port, and account_changed both accounts; the question
// marks only keep a sentence whole.
std::string placeText(const EventSubject& s) {
  return hostAndPort(s.host.value_or("?"), s.port.value_or(0)) +
         parenthesised(s.server, s.accessPoint);
}

std::string accountText(const EventSubject& s) {
  return "account " + s.account.value_or("?") + parenthesised(s.server, std::nullopt);
}

std::string eventText(const Event& e) {
  const EventSubject before = e.previous.value_or(EventSubject{});
  if (e.kind == event_kind::terminalStarted) return terminalText(e) + " started.";
  if (e.kind == event_kind::terminalExited) return terminalText(e) + " exited.";
  if (e.kind == event_kind::connected)
    return terminalText(e) + " connected to " + placeText(e.subject) + ".";
  if (e.kind == event_kind::disconnected)
    return terminalText(e) + " lost its connection to " + placeText(before) + ".";
  if (e.kind == event_kind::serverChanged)
    return terminalText(e) + " moved from " + placeText(before) + " to " + placeText(e.subject) +
           ".";
  if (e.kind == event_kind::accountChanged)
    return "Terminal " + std::to_string(e.pid.value_or(0)) + " switched from " +
           accountText(before) + " to " + accountText(e.subject) + ".";
  return "";
}

}  // namespace

struct TrackedTerminal {
  std::int64_t pid = 0;
  std::string processName;
  bool reported = false;  // its start (or the baseline) was reported
  int passesAgainst = 0;  // passes in a row that contradict `reported`
  Held<Link> link;
  Held<Journal> journal{Journal{}, std::nullopt, 0};

  // What holds as reported: host, port and access point only while connected.
  EventSubject subject() const {
    EventSubject s;
    const Journal& j = *journal.reported;
    s.account = j.account;
    s.server = j.serverName;
    if (isConnected(link.reported)) {
      s.host = (*link.reported)->host;
      s.port = (*link.reported)->port;
      s.accessPoint = j.accessPoint;
    }
    return s;
  }

  // Takes one pass's reading of the terminal.
  Changes observe(const WatchedTerminal& seen) {
    Changes c;
    std::optional<Link> linkSeen;
    const bool journalSaysDisconnected = seen.identityRead && seen.journalDisconnected;
    if (journalSaysDisconnected) {
      linkSeen = Link();
    } else if (seen.connectionsRead) {
      linkSeen = seen.server;
    }
    const std::optional<Link> linkBefore = link.reported;
    if (linkSeen && hold<LinkRules>(link, *linkSeen, journalSaysDisconnected)) {
      c.connected = !*linkBefore;
      c.disconnected = !*link.reported;
      c.serverChanged = *linkBefore && *link.reported;
    }
    if (seen.identityRead) {
      const Journal before = *journal.reported;
      if (hold<JournalRules>(journal, Journal{seen.account, seen.serverName, seen.accessPoint})) {
        const Journal& now = *journal.reported;
        c.accountChanged = before.account && now.account && *before.account != *now.account;
        if (isConnected(linkBefore) && isConnected(link.reported)) c.serverChanged = true;
      }
    }
    if (c.accountChanged) c.serverChanged = false;  // the account's event tells it all
    return c;
  }
};

ChangeDetector::ChangeDetector() = default;
ChangeDetector::~ChangeDetector() = default;
ChangeDetector::ChangeDetector(ChangeDetector&&) noexcept = default;
ChangeDetector& ChangeDetector::operator=(ChangeDetector&&) noexcept = default;

namespace {

Event eventOf(std::string_view kind, const TrackedTerminal& t, const std::string& time,
              const std::optional<EventSubject>& previous = std::nullopt) {
  Event e;
  e.time = time;
  e.kind = std::string(kind);
  e.pid = t.pid;
  e.processName = t.processName;
  e.subject = t.subject();
  e.previous = previous;
  e.text = eventText(e);
  return e;
}

Event watchStarted(std::size_t terminals, const std::string& time) {
  Event e;
  e.time = time;
  e.kind = std::string(event_kind::watchStarted);
  e.text =
      "Watching " + std::to_string(terminals) + (terminals == 1 ? " terminal." : " terminals.");
  return e;
}

}  // namespace

std::vector<Event> ChangeDetector::next(const WatchedPass& pass) {
  if (!pass.processesRead) return {};

  std::map<std::pair<std::int64_t, std::string>, std::size_t> known;  // key to old index
  for (std::size_t i = 0; i < terminals_.size(); ++i)
    known.emplace(std::make_pair(terminals_[i].pid, terminals_[i].processName), i);
  std::vector<bool> seen(terminals_.size(), false);
  std::set<std::pair<std::int64_t, std::string>> inPass;

  std::vector<TrackedTerminal> now;
  std::vector<Event> exits;
  std::vector<Event> events;
  for (const WatchedTerminal& w : pass.terminals) {
    const auto key = std::make_pair(w.pid, w.processName);
    if (!inPass.insert(key).second) continue;  // listed twice: the first counts
    TrackedTerminal t;
    if (const auto found = known.find(key); found != known.end()) {
      seen[found->second] = true;
      t = std::move(terminals_[found->second]);
    } else {
      t.pid = w.pid;
      t.processName = w.processName;
      // The baseline learns every part; a terminal that starts later was not connected before.
      if (started_) t.link.reported = Link();
      t.reported = !started_;
    }
    const EventSubject before = t.subject();
    const Changes c = t.observe(w);
    bool startsNow = false;
    if (t.reported) {
      t.passesAgainst = 0;
    } else if (++t.passesAgainst >= kPassesToHold) {
      t.reported = true;
      t.passesAgainst = 0;
      startsNow = true;
    }
    if (started_ && t.reported) {
      if (startsNow) events.push_back(eventOf(event_kind::terminalStarted, t, pass.time));
      if (c.disconnected) events.push_back(eventOf(event_kind::disconnected, t, pass.time, before));
      if (c.accountChanged)
        events.push_back(eventOf(event_kind::accountChanged, t, pass.time, before));
      if (c.serverChanged)
        events.push_back(eventOf(event_kind::serverChanged, t, pass.time, before));
      if (c.connected) events.push_back(eventOf(event_kind::connected, t, pass.time));
    }
    now.push_back(std::move(t));
  }

  for (std::size_t i = 0; i < terminals_.size(); ++i) {
    if (seen[i]) continue;
    TrackedTerminal& t = terminals_[i];
    if (!t.reported) continue;  // seen once and gone: never news
    if (++t.passesAgainst >= kPassesToHold) {
      exits.push_back(eventOf(event_kind::terminalExited, t, pass.time));
      continue;
    }
    now.push_back(std::move(t));
  }
  terminals_ = std::move(now);

  if (!started_) {
    started_ = true;
    return {watchStarted(terminals_.size(), pass.time)};
  }
  exits.insert(exits.end(), std::make_move_iterator(events.begin()),
               std::make_move_iterator(events.end()));
  return exits;
}

WatchedPass watchedPass(const std::vector<TerminalState>& terminals, std::string time) {
  WatchedPass pass;
  pass.time = std::move(time);
  pass.terminals.reserve(terminals.size());
  for (const TerminalState& t : terminals) {
    WatchedTerminal w;
    w.pid = t.PID;
    w.processName = t.ProcessName;
    if (const ProcessConn* server = tradingServer(t.Connections))
      w.server = ServerAddress{server->Host, server->Port};
    w.account = t.identity.ActiveAccount;
    w.serverName = t.ServerName;
    w.accessPoint = t.session.accessPoint;
    w.journalDisconnected = t.session.disconnectedAt.has_value();
    pass.terminals.push_back(std::move(w));
  }
  return pass;
}

}  // namespace tll
