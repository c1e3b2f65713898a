/*
 * Feeds sequences of passes to a ChangeDetector and checks the events each one yields, then their
 * JSON and the making of a pass from a scan. Small builders start from one connected terminal and
 * return changed copies, which pass gathers into the detector's input. A detector carries state
 * from pass to pass, so each run needs a fresh one and its passes in sequence. The first pass
 * whose process list was read is the baseline; a later change needs a second pass to count, unless
 * the journal itself tells a disconnection.
 */
#include "watch/changes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "util/json_out.h"

namespace tll {
namespace {

// Both addresses use port 443 and differ only in the host, so a move between them is told by the
// host alone.
const ServerAddress kLive{"203.0.113.7", 443};
const ServerAddress kBackup{"198.51.100.2", 443};

// Terminal `pid` logged into account 111 on Broker-Live through Access Point EU, connected to
// kLive; the modifiers below change one thing each.
WatchedTerminal term(std::int64_t pid = 4312) {
  // The read flags and journalDisconnected keep their defaults, which the cases take to mean that
  // both parts were read and that the journal tells no disconnection.
  WatchedTerminal t;
  t.pid = pid;
  t.processName = "terminal64.exe";
  t.server = kLive;
  t.account = "111";
  t.serverName = "Broker-Live";
  t.accessPoint = "Access Point EU";
  return t;
}
// The terminal comes in by value, here and in the other modifiers, so the caller's one is
// untouched and calls can nest, as in named(offline(untold(term())), "terminal.exe"). The process
// name counts towards identity: PID 4312 under a new name is expected as one exit and one start.
WatchedTerminal named(WatchedTerminal t, std::string processName) {
  t.processName = std::move(processName);
  return t;
}
// Only the address changes. Account, server name and access point stay, which is why the expected
// text for a move to kBackup still says "Broker-Live, Access Point EU".
WatchedTerminal on(WatchedTerminal t, const ServerAddress& server) {
  t.server = server;
  return t;
}
// An empty server while connectionsRead holds means that the table was read and showed no
// connection. That is a disconnection, unlike a table that could not be read.
WatchedTerminal offline(WatchedTerminal t) {
  t.server.reset();
  return t;
}
// With the address left alone, this shows that a new access point is enough for a server_changed
// event.
WatchedTerminal via(WatchedTerminal t, std::string accessPoint) {
  t.accessPoint = std::move(accessPoint);
  return t;
}
// Account and server name are set together, as a login has both. Passing "111" again with another
// server name gives a change of server under the same account number.
WatchedTerminal as(WatchedTerminal t, std::string account, std::string serverName) {
  t.account = std::move(account);
  t.serverName = std::move(serverName);
  return t;
}
// Used after a switch to account 222, to show that the old login's "Access Point EU" is not
// carried into the new one's texts.
WatchedTerminal noAccessPoint(WatchedTerminal t) {
  t.accessPoint.reset();
  return t;
}
// A terminal whose journal tells nothing: no account, server name or access point.
WatchedTerminal untold(WatchedTerminal t) {
  // Empty means not told, which must not count as a change. After two such passes a terminal that
  // goes offline is still reported as account 111 on Broker-Live, from what was learned earlier.
  t.account.reset();
  t.serverName.reset();
  t.accessPoint.reset();
  return t;
}
WatchedTerminal journalDisconnected(WatchedTerminal t) {
  // The server stays set, so the pass contradicts itself: the table shows a socket while the
  // journal says the connection is gone. The journal is expected to win, without waiting for a
  // second pass.
  t.journalDisconnected = true;
  return t;
}
// The unread parts carry values that would be changes, to show that they are not looked at.
WatchedTerminal connectionsUnread(WatchedTerminal t) {
  t.connectionsRead = false;
  t.server = kBackup;
  return t;
}
WatchedTerminal journalUnread(WatchedTerminal t) {
  t.identityRead = false;
  t.account = "999";
  t.serverName = "Other-Server";
  // A disconnection told by the journal counts at once, so a detector that looked at this unread
  // part would show it in the very same pass.
  t.journalDisconnected = true;
  return t;
}

// An empty list makes a valid pass with no terminals, which can be a baseline ("Watching 0
// terminals.") or let a terminal exit. That is different from failedPass, whose list is unknown.
WatchedPass pass(std::vector<WatchedTerminal> terminals) {
  WatchedPass p;
  p.terminals = std::move(terminals);
  return p;
}
// The process list could not be read; what it holds must not count.
WatchedPass failedPass() {
  WatchedPass p;
  p.processesRead = false;
  // Believing this list would show 4312 moved to kBackup and a new terminal 5000. In the case that
  // uses it between good passes, 900 is missing and 4312 offline before the two failures and again
  // after them; the pass after them confirms both changes, as if the failures had not happened.
  p.terminals = {on(term(4312), kBackup), term(5000)};
  return p;
}

// Each event as "kind: text".
std::vector<std::string> written(const std::vector<Event>& events) {
  // Only kind and text are compared this way; the loop in the table test checks id, time and
  // previous on the events themselves.
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.kind + ": " + e.text);
  return out;
}

// These two texts fit terminal 4312 with every part known. Cases with another PID, address or
// login spell out their own.
const std::string kConnectedLive =
    "connected: Terminal 4312 (account 111) connected to 203.0.113.7:443 (Broker-Live, Access "
    "Point EU).";
const std::string kLostLive =
    "disconnected: Terminal 4312 (account 111) lost its connection to 203.0.113.7:443 "
    "(Broker-Live, Access Point EU).";

// One run of a detector. Entry i of events lists what pass i must yield, so both vectors need the
// same length, and a silent pass still needs its empty entry.
struct Case {
  const char* name;
  std::vector<WatchedPass> passes;
  // The order inside an entry counts too: exits come first, then the terminals as the pass lists
  // them, not by PID. For one terminal the start precedes its connection, and a disconnection
  // precedes an account change.
  std::vector<std::vector<std::string>> events;  // per pass
};

// Changes are judged against the last state that held, not against the pass just before. A
// terminal that goes offline, returns, goes offline, moves to kBackup and returns again yields
// nothing, as no new state showed in two counted passes.
TEST(ChangeDetector, TurnsPassesIntoEvents) {
  const std::vector<std::string> none;
  const Case cases[] = {
      {"the baseline gives only watch_started, whatever it holds",
       {pass({journalDisconnected(term(4312)), offline(term(900)), connectionsUnread(term(77))}),
        pass({journalDisconnected(term(4312)), offline(term(900)), connectionsUnread(term(77))})},
       {{"watch_started: Watching 3 terminals."}, none}},
      {"a failed first pass is no baseline",
       {failedPass(), pass({}), pass({term(1)})},
       {none, {"watch_started: Watching 0 terminals."}, none}},
      {"one terminal, listed twice",
       {pass({offline(term()), term()})},
       {{"watch_started: Watching 1 terminal."}}},

      {"a disconnection counts on its second pass",
       {pass({term()}), pass({offline(term())}), pass({offline(term())}), pass({offline(term())})},
       {{"watch_started: Watching 1 terminal."}, none, {kLostLive}, none}},
      {"a connection counts on its second pass",
       {pass({offline(term())}), pass({term()}), pass({term()})},
       {{"watch_started: Watching 1 terminal."}, none, {kConnectedLive}}},
      {"a flap of one pass gives nothing",
       {pass({term()}), pass({offline(term())}), pass({term()}), pass({offline(term())}),
        pass({on(term(), kBackup)}), pass({term()}), pass({term()})},
       {{"watch_started: Watching 1 terminal."}, none, none, none, none, none, none}},
      {"another change before the first held: the newest counts from its own first pass",
       {pass({term()}), pass({on(term(), kBackup)}), pass({offline(term())}),
        pass({offline(term())})},
       {{"watch_started: Watching 1 terminal."}, none, none, {kLostLive}}},

      {"another host",
       {pass({term()}), pass({on(term(), kBackup)}), pass({on(term(), kBackup)})},
       {{"watch_started: Watching 1 terminal."},
        none,
        {"server_changed: Terminal 4312 (account 111) moved from 203.0.113.7:443 (Broker-Live, "
         "Access Point EU) to 198.51.100.2:443 (Broker-Live, Access Point EU)."}}},
      {"another access point, same address; what the journal no longer tells stays",
       {pass({term()}), pass({via(untold(term()), "Access Point US")}),
        pass({via(untold(term()), "Access Point US")})},
       {{"watch_started: Watching 1 terminal."},
        none,
        {"server_changed: Terminal 4312 (account 111) moved from 203.0.113.7:443 (Broker-Live, "
         "Access Point EU) to 203.0.113.7:443 (Broker-Live, Access Point US)."}}},
      {"another account tells the whole change, server and address included",
       {pass({term()}), pass({on(as(term(), "222", "Broker-Demo"), kBackup)}),
        pass({on(as(term(), "222", "Broker-Demo"), kBackup)})},
       {{"watch_started: Watching 1 terminal."},
        none,
        {"account_changed: Terminal 4312 switched from account 111 (Broker-Live) to account 222 "
         "(Broker-Demo)."}}},
      {"another server while disconnected is told by the next connection",
       {pass({offline(term())}), pass({offline(as(term(), "111", "Broker-Demo"))}),
        pass({offline(as(term(), "111", "Broker-Demo"))}), pass({as(term(), "111", "Broker-Demo")}),
        pass({as(term(), "111", "Broker-Demo")})},
       {{"watch_started: Watching 1 terminal."},
        none,
        none,
        none,
        {"connected: Terminal 4312 (account 111) connected to 203.0.113.7:443 (Broker-Demo, Access "
         "Point EU)."}}},
      {"another account is another login: nothing of the old one carries over",
       {pass({term()}), pass({noAccessPoint(as(term(), "222", "Broker-Demo"))}),
        pass({noAccessPoint(as(term(), "222", "Broker-Demo"))}),
        pass({offline(noAccessPoint(as(term(), "222", "Broker-Demo")))}),
        pass({offline(noAccessPoint(as(term(), "222", "Broker-Demo")))})},
       {{"watch_started: Watching 1 terminal."},
        none,
        {"account_changed: Terminal 4312 switched from account 111 (Broker-Live) to account 222 "
         "(Broker-Demo)."},
        none,
        {"disconnected: Terminal 4312 (account 222) lost its connection to 203.0.113.7:443 "
         "(Broker-Demo)."}}},
      {"another account while disconnecting: kinds in their order",
       {pass({term()}), pass({offline(as(term(), "222", "Broker-Demo"))}),
        pass({offline(as(term(), "222", "Broker-Demo"))})},
       {{"watch_started: Watching 1 terminal."},
        none,
        {"disconnected: Terminal 4312 (account 222) lost its connection to 203.0.113.7:443 "
         "(Broker-Live, Access Point EU).",
         "account_changed: Terminal 4312 switched from account 111 (Broker-Live) to account 222 "
         "(Broker-Demo)."}}},

      {"a restart under a new PID: one exit, one start, and the new one's connection",
       {pass({term(4312)}), pass({term(5000)}), pass({term(5000)}), pass({term(5000)})},
       {{"watch_started: Watching 1 terminal."},
        none,
        {"terminal_exited: Terminal 4312 (account 111) exited.",
         "terminal_started: Terminal 5000 (account 111) started.",
         "connected: Terminal 5000 (account 111) connected to 203.0.113.7:443 (Broker-Live, "
         "Access Point EU)."},
        none}},
      {"the same PID under another name is another terminal",
       {pass({term()}), pass({named(offline(untold(term())), "terminal.exe")}),
        pass({named(offline(untold(term())), "terminal.exe")})},
       {{"watch_started: Watching 1 terminal."},
        none,
        {"terminal_exited: Terminal 4312 (account 111) exited.",
         "terminal_started: Terminal 4312 started."}}},
      {"a process seen once, and a terminal missing once, are no news",
       {pass({term(1)}), pass({term(1), term(2)}), pass({}), pass({term(1)}), pass({term(1)})},
       {{"watch_started: Watching 1 terminal."}, none, none, none, none}},
      {"the order of the pass, exits first",
       {pass({term(1), term(2), term(3), term(4)}),
        pass({offline(term(3)), as(term(2), "222", "Broker-Live"), offline(term(1))}),
        pass({offline(term(3)), as(term(2), "222", "Broker-Live"), offline(term(1))})},
       {{"watch_started: Watching 4 terminals."},
        none,
        {"terminal_exited: Terminal 4 (account 111) exited.",
         "disconnected: Terminal 3 (account 111) lost its connection to 203.0.113.7:443 "
         "(Broker-Live, Access Point EU).",
         "account_changed: Terminal 2 switched from account 111 (Broker-Live) to account 222 "
         "(Broker-Live).",
         "disconnected: Terminal 1 (account 111) lost its connection to 203.0.113.7:443 "
         "(Broker-Live, Access Point EU)."}}},

      {"a failed process list gives nothing and counts no pass",
       {pass({term(), term(900)}), pass({offline(term())}), failedPass(), failedPass(),
        pass({offline(term())})},
       {{"watch_started: Watching 2 terminals."},
        none,
        none,
        none,
        {"terminal_exited: Terminal 900 (account 111) exited.", kLostLive}}},
      {"unread connections neither confirm nor undo a change",
       {pass({term()}), pass({offline(term())}), pass({connectionsUnread(term())}),
        pass({offline(term())})},
       {{"watch_started: Watching 1 terminal."}, none, none, {kLostLive}}},
      {"unread connections are no change of their own",
       {pass({offline(term())}), pass({connectionsUnread(term())}),
        pass({connectionsUnread(term())})},
       {{"watch_started: Watching 1 terminal."}, none, none}},
      {"an unread or silent journal neither confirms nor undoes a change, and tells no "
       "disconnection",
       {pass({term()}), pass({as(term(), "222", "Broker-Live")}), pass({journalUnread(term())}),
        pass({untold(term())}), pass({as(term(), "222", "Broker-Live")})},
       {{"watch_started: Watching 1 terminal."},
        none,
        none,
        none,
        {"account_changed: Terminal 4312 switched from account 111 (Broker-Live) to account 222 "
         "(Broker-Live)."}}},

      {"a disconnection the journal tells counts at once, though the table still shows the socket",
       {pass({term()}), pass({journalDisconnected(term())}), pass({journalDisconnected(term())}),
        pass({term()}), pass({term()})},
       {{"watch_started: Watching 1 terminal."}, {kLostLive}, none, none, {kConnectedLive}}},
      {"the journal's disconnection also ends a change that waits",
       {pass({term()}), pass({on(term(), kBackup)}), pass({journalDisconnected(term())}),
        pass({offline(term())})},
       {{"watch_started: Watching 1 terminal."}, none, {kLostLive}, none}},

      {"what was unknown at the baseline is learned without an event",
       {pass({untold(connectionsUnread(term()))}), pass({term()}), pass({term()}),
        pass({offline(term())}), pass({offline(term())})},
       {{"watch_started: Watching 1 terminal."}, none, none, none, {kLostLive}}},
      {"what the journal stops telling is no change",
       {pass({term()}), pass({untold(term())}), pass({untold(term())}),
        pass({offline(untold(term()))}), pass({offline(untold(term()))})},
       {{"watch_started: Watching 1 terminal."}, none, none, none, {kLostLive}}},
      {"unknown parts are left out of the text; an IPv6 host in brackets",
       {pass({}), pass({on(untold(term(7)), {"2001:db8::5", 444})}),
        pass({on(untold(term(7)), {"2001:db8::5", 444})}), pass({}), pass({})},
       {{"watch_started: Watching 0 terminals."},
        none,
        {"terminal_started: Terminal 7 started.",
         "connected: Terminal 7 connected to [2001:db8::5]:444."},
        none,
        {"terminal_exited: Terminal 7 exited."}}},
  };
  for (const Case& c : cases) {
    // The loop below indexes events by pass number, so a shorter vector would be read past its
    // end. A fatal assertion leaves the whole test, and the cases after this one do not run.
    ASSERT_EQ(c.passes.size(), c.events.size()) << c.name;
    // Made anew for each case, so that no baseline or waiting change leaks into the next.
    ChangeDetector detector;
    for (std::size_t i = 0; i < c.passes.size(); ++i) {
      // A copy, because the case is const and the pass still needs its time.
      WatchedPass p = c.passes[i];
      // Each pass gets its own time, which pins an event to the pass that confirmed it: a
      // disconnection first seen in pass 1 and confirmed in pass 2 must carry "t2".
      p.time = "t" + std::to_string(i);
      const std::vector<Event> events = detector.next(p);
      EXPECT_EQ(written(events), c.events[i]) << c.name << ", pass " << i;
      for (const Event& e : events) {
        // The detector leaves the id at 0; numbering is the job of the EventStore.
        EXPECT_EQ(e.id, 0) << c.name;
        EXPECT_EQ(e.time, p.time) << c.name;
        // These three kinds replace a state that held before. Starts, exits, connections and
        // watch_started must come without a previous.
        const bool tellsBefore = e.kind == event_kind::disconnected ||
                                 e.kind == event_kind::accountChanged ||
                                 e.kind == event_kind::serverChanged;
        // Comparing the two booleans checks both directions: a missing previous fails, and so does
        // one on a kind that should have none.
        EXPECT_EQ(e.previous.has_value(), tellsBefore) << c.name << ", " << e.kind;
      }
    }
  }
}

// Subject and previous: what holds after the pass and before it; the connection's members only
// while connected.
TEST(ChangeDetector, EventsCarryTheStateNowAndBefore) {
  ChangeDetector detector;
  const WatchedTerminal connected = term();
  // Address and access point change together, so both show up as different between subject and
  // previous.
  const WatchedTerminal moved = via(on(term(), kBackup), "Access Point US");
  std::vector<std::vector<Event>> passes;
  // The baseline is followed by each new state twice, because the second showing confirms it.
  // Events are therefore expected at indexes 0, 2 and 4, while 1 and 3 only start a wait.
  for (const WatchedTerminal& t : {connected, moved, moved, offline(moved), offline(moved)}) {
    WatchedPass p = pass({t});
    // The same time for all passes keeps the JSON literals below fixed.
    p.time = "2026-12-15T09:15:02.114+04:00";
    passes.push_back(detector.next(p));
  }
  // Fatal, as the next line takes element 0, which an empty vector does not have.
  ASSERT_EQ(passes[0].size(), 1u);
  // The start of the watch concerns no single terminal, so the PID, the process name and all the
  // subject's members are null.
  EXPECT_EQ(encodeJson(eventJson(passes[0][0])),
            R"({"id":0,"time":"2026-12-15T09:15:02.114+04:00","kind":"watch_started",)"
            R"("pid":null,"process_name":null,"account":null,"server":null,"host":null,)"
            R"("port":null,"access_point":null,"previous":null,"text":"Watching 1 terminal."})");
  ASSERT_EQ(passes[2].size(), 1u);
  // The top-level members hold the new address and access point and previous the old ones; account
  // and server appear in both although they did not change.
  EXPECT_EQ(encodeJson(eventJson(passes[2][0])),
            R"({"id":0,"time":"2026-12-15T09:15:02.114+04:00","kind":"server_changed",)"
            R"("pid":4312,"process_name":"terminal64.exe","account":"111",)"
            R"("server":"Broker-Live","host":"198.51.100.2","port":443,)"
            R"("access_point":"Access Point US","previous":{"account":"111",)"
            R"("server":"Broker-Live","host":"203.0.113.7","port":443,)"
            R"("access_point":"Access Point EU"},"text":"Terminal 4312 (account 111) moved from )"
            R"(203.0.113.7:443 (Broker-Live, Access Point EU) to 198.51.100.2:443 (Broker-Live, )"
            R"(Access Point US)."})");
  ASSERT_EQ(passes[4].size(), 1u);
  // The input still has "Access Point US" set, since offline clears only the address. Its null
  // here thus comes from the rule that an unconnected subject has no connection members, while
  // account and server remain.
  EXPECT_EQ(encodeJson(eventJson(passes[4][0])),
            R"({"id":0,"time":"2026-12-15T09:15:02.114+04:00","kind":"disconnected",)"
            R"("pid":4312,"process_name":"terminal64.exe","account":"111",)"
            R"("server":"Broker-Live","host":null,"port":null,"access_point":null,)"
            R"("previous":{"account":"111","server":"Broker-Live","host":"198.51.100.2",)"
            R"("port":443,"access_point":"Access Point US"},"text":"Terminal 4312 (account 111) )"
            R"(lost its connection to 198.51.100.2:443 (Broker-Live, Access Point US)."})");
}

TEST(WatchedPass, TakesTheFirstConnectionAndTheJournalsWordFromTheScan) {
  TerminalState a;
  a.PID = 4312;
  a.ProcessName = "terminal64.exe";
  a.identity.ActiveAccount = "111";
  a.ServerName = "Broker-Live";
  a.session.accessPoint = "Access Point EU";
  // A disconnection time in the session is what must turn into journalDisconnected, even though
  // the state below still lists connections.
  a.session.disconnectedAt = CivilTime{2026, 12, 15, 9, 15, 2, 114};
  // Two connections that differ in host and port, so that taking the second, or mixing the two,
  // would be noticed.
  a.Connections = {{4312, "terminal64.exe", "203.0.113.7", 443, "ESTABLISHED"},
                   {4312, "terminal64.exe", "198.51.100.2", 444, "ESTABLISHED"}};
  // Only PID and name are set here. Everything left at its default must come out as absent, not as
  // some value that would later look like a change.
  TerminalState b;
  b.PID = 900;
  b.ProcessName = "terminal.exe";

  // The larger PID goes in first, so the checks by index also show that the order of the scan is
  // kept.
  const WatchedPass p = watchedPass({a, b}, "t");
  EXPECT_TRUE(p.processesRead);
  EXPECT_EQ(p.time, "t");
  ASSERT_EQ(p.terminals.size(), 2u);
  const WatchedTerminal& wa = p.terminals[0];
  EXPECT_EQ(wa.pid, 4312);
  EXPECT_EQ(wa.processName, "terminal64.exe");
  // watchedPass gets finished states and no word of a failed read, so it marks both parts as read.
  EXPECT_TRUE(wa.connectionsRead && wa.identityRead);
  EXPECT_EQ(wa.server, (ServerAddress{"203.0.113.7", 443}));
  EXPECT_EQ(wa.account, "111");
  EXPECT_EQ(wa.serverName, "Broker-Live");
  EXPECT_EQ(wa.accessPoint, "Access Point EU");
  EXPECT_TRUE(wa.journalDisconnected);
  const WatchedTerminal& wb = p.terminals[1];
  EXPECT_EQ(wb.pid, 900);
  // Having no connection is knowledge too: the flag is true while server is empty, which the
  // detector takes as disconnected.
  EXPECT_TRUE(wb.connectionsRead && wb.identityRead);
  EXPECT_FALSE(wb.server || wb.account || wb.serverName || wb.accessPoint);
  EXPECT_FALSE(wb.journalDisconnected);
}

}  // namespace
}  // namespace tll
