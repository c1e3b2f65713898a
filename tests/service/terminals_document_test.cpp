/*
 * Compares the JSON written for a pass over a scripted machine with the exact text expected, so
 * member order, nulls and escapes count as much as values. A test fills in processes, details,
 * journals and connections, then scans, and the terminals found become one document. Two helpers
 * cut a run of members out of each terminal's object, so that the probe and session tests need not
 * repeat the whole answer. Probe results are a separate argument matched to terminals while the
 * document is built; they are no part of the scan.
 */
#include "service/terminals_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/pass_machine.h"

namespace tll {
namespace {

using testing::SessionMachine;

// The test kit's machine for the pass, and the pass as the service writes it.
struct Machine : testing::PassMachine {
  // Scans anew at each call, so the machine must be filled in before it.
  std::string terminalsJson() { return encodeJson(terminalsDocument(scan())); }
};

TEST(TerminalsDocument, AnEmptyMachineGivesAnEmptyDocument) {
  Machine m;
  // A process that is no terminal: it gets no entry, and its connections are not even asked for.
  // The array is still written when empty, so a reader finds "terminals" in any case.
  m.processList = {{4, "System"}};
  EXPECT_EQ(m.terminalsJson(), R"({"terminals":[]})");
  EXPECT_TRUE(m.connectionsAsked.empty());
}

TEST(TerminalsDocument, EveryMemberInOrderWithNullsForWhatIsUnknown) {
  Machine m;
  // The accounts text is what makes broker.exe count as a terminal. It gives no platform, hence
  // the null below, and its account "1" is not reported: the answer's "77" comes from the journal.
  m.accounts = R"({"accounts":{"1":{"process_name":"broker.exe"}}})";
  m.processList = {{4312, "terminal64.exe"}, {900, "terminal.exe"}, {77, "broker.exe"}};
  // The command line holds a password: it must never reach the answer.
  m.details[4312] = {"\"C:\\MT5\\terminal64.exe\" /password:hunter2", "C:\\MT5\\terminal64.exe"};
  // The empty executable path is written as null, not as an empty string.
  m.details[900] = {"terminal.exe /password:hunter2", ""};
  // Journals come after the details: journal() appends the data folder switch to the command line,
  // and assigning details[4312] later would wipe it out and leave the journal unfound. This text
  // has no start line, yet its login counts as "after_last_start".
  m.journal(4312, "'500': authorized on Broker-Demo through Access Point EU (ping: 12.3 ms)\r\n");
  // A journal without a login is still named in log_file, while source and evidence_line stay
  // null.
  m.journal(900, "no login here\r\n", "x.log");
  m.journal(77, std::string("'77': login on <b>&\" through x\n") + Machine::kStartLine);
  // The first connection gives the terminal's own host and port; the list below them keeps both.
  m.connections[4312] = {{"203.0.113.7", 443, "ESTABLISHED"}, {"2001:db8::5", 444, "ESTABLISHED"}};
  const std::string json = m.terminalsJson();
  EXPECT_EQ(json.find("hunter2"), std::string::npos);
  // Terminals appear in process list order (4312, 900, 77), not sorted by PID.
  EXPECT_EQ(
      json,
      m.inFolder(
          R"({"terminals":[)"
          R"({"pid":4312,"process_name":"terminal64.exe","platform":"mt5",)"
          R"("executable_path":"C:\\MT5\\terminal64.exe","account":"500",)"
          R"("server_name":"Broker-Demo","source":"after_last_start",)"
          R"("log_file":"$DIR/data4312/logs/20261215.log",)"
          R"("evidence_line":"'500': authorized on Broker-Demo through Access Point EU (ping: 12.3 ms)\r",)"
          R"("access_point":"Access Point EU","ping_ms":12.3,"logged_in_at":null,)"
          R"("disconnected_at":null,"terminal_build":null,"server_build":null,"broker":null,)"
          R"("server_rtt_ms":null,"server_rtt_min_ms":null,"server_rtt_at":null,"server_reachable":null,)"
          R"("connected":true,"host":"203.0.113.7","port":443,"connections":[)"
          R"({"pid":4312,"process_name":"terminal64.exe","host":"203.0.113.7","port":443,"state":"ESTABLISHED"},)"
          R"({"pid":4312,"process_name":"terminal64.exe","host":"2001:db8::5","port":444,"state":"ESTABLISHED"}]},)"
          R"({"pid":900,"process_name":"terminal.exe","platform":"mt4","executable_path":null,)"
          R"("account":null,"server_name":null,"source":null,"log_file":"$DIR/data900/logs/x.log",)"
          R"("evidence_line":null,"access_point":null,"ping_ms":null,"logged_in_at":null,)"
          R"("disconnected_at":null,"terminal_build":null,"server_build":null,"broker":null,)"
          R"("server_rtt_ms":null,"server_rtt_min_ms":null,"server_rtt_at":null,"server_reachable":null,)"
          R"("connected":false,"host":null,"port":null,"connections":[]},)"
          R"({"pid":77,"process_name":"broker.exe","platform":null,"executable_path":null,)"
          R"("account":"77","server_name":"\u003cb\u003e\u0026\"","source":"latest_login_fallback",)"
          R"("log_file":"$DIR/data77/logs/20261215.log","evidence_line":"'77': login on \u003cb\u003e\u0026\" through x",)"
          R"("access_point":"x","ping_ms":null,"logged_in_at":null,"disconnected_at":null,)"
          R"("terminal_build":null,"server_build":null,"broker":null,)"
          R"("server_rtt_ms":null,"server_rtt_min_ms":null,"server_rtt_at":null,"server_reachable":null,)"
          R"("connected":false,"host":null,"port":null,"connections":[]}]})"));
}

// The round trip's members of each terminal's object, as written.
std::vector<std::string> roundTripMembers(const JsonOut& document) {
  std::vector<std::string> out;
  for (const JsonOut& t : document.find("terminals")->items()) {
    std::vector<std::pair<std::string, JsonOut>> members;
    for (const auto& [name, value] : t.members()) {
      // The prefix takes in the three server_rtt members and server_reachable, but not server_name
      // or server_build.
      if (name.starts_with("server_r")) members.emplace_back(name, value);
    }
    out.push_back(encodeJson(JsonOut::record(std::move(members))));
  }
  return out;
}

// The figures of the probe of a terminal's host and port (its first connection's), whichever
// other servers were probed; all null for a terminal whose server has none.
TEST(TerminalsDocument, TheRoundTripOfTheTerminalsServerByHostAndPort) {
  Machine m;
  m.processList = {{1, "terminal64.exe"}, {2, "terminal64.exe"}, {3, "terminal64.exe"},
                   {4, "terminal64.exe"}, {5, "terminal64.exe"}};
  // The second connection's server is probed too and did not answer. If it were used instead of
  // the first, terminal 1 would show false rather than 3.2 ms.
  m.connections[1] = {{"203.0.113.7", 443, "ESTABLISHED"}, {"2001:db8::5", 444, "ESTABLISHED"}};
  m.connections[2] = {{"2001:db8::5", 444, "ESTABLISHED"}};
  m.connections[3] = {{"203.0.113.7", 8443, "ESTABLISHED"}};  // another port: not measured
  m.connections[4] = {{"203.0.113.7", 443, "ESTABLISHED"}};
  const std::string at = "2026-12-15T09:15:02.114+04:00";
  const ServerProbes probes = {
      {{"203.0.113.7", 443}, {{true, 3.2, 1.25}, at}},
      {{"2001:db8::5", 444}, {{false, std::nullopt, std::nullopt}, at}},
  };
  const std::string measured =
      R"({"server_rtt_ms":3.2,"server_rtt_min_ms":1.25,"server_rtt_at":")" + at +
      R"(","server_reachable":true})";
  const std::string none =
      R"({"server_rtt_ms":null,"server_rtt_min_ms":null,"server_rtt_at":null,"server_reachable":null})";
  // An unanswered probe keeps its time and says false, as for terminal 2. Null in server_reachable
  // means no measurement: terminal 3 has an unprobed port and terminal 5 has no connection at all.
  EXPECT_EQ(roundTripMembers(terminalsDocument(m.scan(), probes)),
            (std::vector<std::string>{
                measured,
                R"({"server_rtt_ms":null,"server_rtt_min_ms":null,"server_rtt_at":")" + at +
                    R"(","server_reachable":false})",
                none,
                measured,
                none,
            }));
}

// The members of each terminal's object from access_point to broker, as written.
std::vector<std::string> sessionMembers(const std::vector<TerminalState>& terminals) {
  std::vector<std::string> out;
  // Held in a local because the loop reads through what find returns; a temporary in the range
  // expression could be gone before the first round.
  const JsonOut document = terminalsDocument(terminals);
  for (const JsonOut& t : document.find("terminals")->items()) {
    std::vector<std::pair<std::string, JsonOut>> members;
    bool inSession = false;
    for (const auto& [name, value] : t.members()) {
      inSession = inSession || name == "access_point";
      // Added before the check for the end, so that "broker" itself is included.
      if (inSession) members.emplace_back(name, value);
      if (name == "broker") break;
    }
    out.push_back(encodeJson(JsonOut::record(std::move(members))));
  }
  return out;
}

TEST(TerminalsDocument, TheSessionFromTheJournalWithTheMachinesOffsetAtEachMoment) {
  SessionMachine m;
  // The offset follows the date of each moment, not the present one: +04:00 for the June lines,
  // +03:00 for the January login. A disconnection is kept only where it is later than the login,
  // as at 02:51 after 02:26 in the first terminal.
  EXPECT_EQ(sessionMembers(m.scan()),
            (std::vector<std::string>{
                // The later ping line names the access point and the ping now in force.
                R"({"access_point":"Access Point #3","ping_ms":0.52,)"
                R"("logged_in_at":"2026-06-14T02:26:31.796+04:00",)"
                R"("disconnected_at":"2026-06-14T02:51:12.331+04:00","terminal_build":5833,)"
                R"("server_build":5800,"broker":"Capital Com Mena Securities Trading L.L.C"})",
                R"({"access_point":null,"ping_ms":null,"logged_in_at":null,"disconnected_at":null,)"
                R"("terminal_build":5833,"server_build":null,"broker":null})",
                // The last login came after the disconnection: it is the session.
                R"({"access_point":"Access Point 5","ping_ms":null,)"
                R"("logged_in_at":"2026-01-05T18:04:09.284+03:00","disconnected_at":null,)"
                R"("terminal_build":1440,"server_build":null,"broker":null})",
            }));
}

}  // namespace
}  // namespace tll
