#include "lookup/terminals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_machine.h"

namespace tll {
namespace {

// The test kit's machine with an accounts file; the pass runs on it as on a real machine, the
// identities read from the journals it writes.
struct Machine : testing::FakeMachine {
  std::string accounts = "{}";

  std::vector<TerminalState> scan() { return scanTerminals(*this, parseConfig(accounts)); }
  std::string terminalsJson() { return encodeJson(terminalsDocument(scan())); }
};

TEST(TerminalNames, UsualImagesFirstThenMappedNamesOnce) {
  EXPECT_EQ(terminalProcessNames(parseConfig("{}")),
            (std::vector<std::string>{"terminal64.exe", "terminal.exe"}));
  AppConfig config = parseConfig(R"({"accounts":{
      "3":{"process_name":" Broker64.EXE "},
      "1":{"process_name":"terminal64.exe"},
      "2":{"process_name":"  "},
      "4":{"process_name":"broker64.exe"},
      "5":{"process_name":"mt5-custom"}}})");
  EXPECT_EQ(
      terminalProcessNames(config),
      (std::vector<std::string>{"terminal64.exe", "terminal.exe", "broker64.exe", "mt5-custom"}));
}

TEST(ScanTerminals, OrdersByGroupThenPidAndAsksForEachProcessOnce) {
  Machine m;
  m.accounts = R"({"accounts":{"9":{"process_name":"zeta.exe"},"8":{"process_name":"alpha"}}})";
  m.processList = {{70, "zeta.exe"},       {900, "terminal.exe"},    {4, "System"},
                   {61, "alpha-mt5.exe"},  {4312, "terminal64.exe"}, {12, "terminal.exe"},
                   {99, "terminal64.exe"}, {5, "explorer.exe"}};
  for (std::int64_t pid : {70, 900, 61, 4312, 12, 99}) m.logIn(pid, std::to_string(pid + 1000));
  std::vector<TerminalState> terminals = m.scan();
  std::vector<std::int64_t> pids;
  for (const auto& t : terminals) pids.push_back(t.PID);
  // terminal64.exe, then terminal.exe, then the mapped names together, ascending PID in each.
  EXPECT_EQ(pids, (std::vector<std::int64_t>{99, 4312, 12, 900, 61, 70}));
  // The accounts file is read by the caller, once per pass: scanTerminals takes what was read.
  // Mapped names in the order of the accounts file's keys ("8" before "9").
  EXPECT_EQ(m.hintsAsked, (std::vector<std::string>{"terminal64.exe||-", "terminal.exe||-",
                                                    "alpha||-", "zeta.exe||-"}));
  for (const TerminalState& t : terminals) {
    EXPECT_EQ(Machine::count(m.detailsAsked, t.PID), 1) << t.PID;
    // Identified once, from the details asked for: its own journal's account.
    EXPECT_EQ(t.identity.ActiveAccount, std::to_string(t.PID + 1000)) << t.PID;
    EXPECT_EQ(Machine::count(m.connectionsAsked, t.PID), 1) << t.PID;
  }
}

TEST(ScanTerminals, AProcessFoundUnderAnEarlierNameIsListedOnce) {
  Machine m;
  // "terminal" as a mapped name matches both usual images again, and one more process.
  m.accounts = R"({"accounts":{"1":{"process_name":"terminal"}}})";
  m.processList = {{30, "terminal64.exe"}, {20, "terminal.exe"}, {10, "myterminal.exe"}};
  std::vector<std::int64_t> pids;
  for (const auto& t : m.scan()) pids.push_back(t.PID);
  EXPECT_EQ(pids, (std::vector<std::int64_t>{30, 20, 10}));
}

TEST(ScanTerminals, AnEmptyMachineGivesAnEmptyDocument) {
  Machine m;
  m.processList = {{4, "System"}};
  EXPECT_EQ(m.terminalsJson(), R"({"terminals":[]})");
  EXPECT_TRUE(m.connectionsAsked.empty());
}

TEST(TerminalsDocument, EveryMemberInOrderWithNullsForWhatIsUnknown) {
  Machine m;
  m.accounts = R"({"accounts":{"1":{"process_name":"broker.exe"}}})";
  m.processList = {{4312, "terminal64.exe"}, {900, "terminal.exe"}, {77, "broker.exe"}};
  // The command line holds a password: it must never reach the answer.
  m.details[4312] = {"\"C:\\MT5\\terminal64.exe\" /password:hunter2", "C:\\MT5\\terminal64.exe"};
  m.details[900] = {"terminal.exe /password:hunter2", ""};
  m.journal(4312, "'500': authorized on Broker-Demo through Access Point EU (ping: 12.3 ms)\r\n");
  m.journal(900, "no login here\r\n", "x.log");
  m.journal(77, std::string("'77': login on <b>&\" through x\n") + Machine::kStartLine);
  m.connections[4312] = {{"203.0.113.7", 443, "ESTABLISHED"}, {"2001:db8::5", 444, "ESTABLISHED"}};
  const std::string json = m.terminalsJson();
  EXPECT_EQ(json.find("hunter2"), std::string::npos);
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
          R"("connected":true,"host":"203.0.113.7","port":443,"connections":[)"
          R"({"pid":4312,"process_name":"terminal64.exe","host":"203.0.113.7","port":443,"state":"ESTABLISHED"},)"
          R"({"pid":4312,"process_name":"terminal64.exe","host":"2001:db8::5","port":444,"state":"ESTABLISHED"}]},)"
          R"({"pid":900,"process_name":"terminal.exe","platform":"mt4","executable_path":null,)"
          R"("account":null,"server_name":null,"source":null,"log_file":"$DIR/data900/logs/x.log",)"
          R"("evidence_line":null,"access_point":null,"ping_ms":null,"logged_in_at":null,)"
          R"("disconnected_at":null,"terminal_build":null,"server_build":null,"broker":null,)"
          R"("connected":false,"host":null,"port":null,"connections":[]},)"
          R"({"pid":77,"process_name":"broker.exe","platform":null,"executable_path":null,)"
          R"("account":"77","server_name":"\u003cb\u003e\u0026\"","source":"latest_login_fallback",)"
          R"("log_file":"$DIR/data77/logs/20261215.log","evidence_line":"'77': login on \u003cb\u003e\u0026\" through x",)"
          R"("access_point":"x","ping_ms":null,"logged_in_at":null,"disconnected_at":null,)"
          R"("terminal_build":null,"server_build":null,"broker":null,)"
          R"("connected":false,"host":null,"port":null,"connections":[]}]})"));
}

// The members of each terminal's object from access_point to broker, as written.
std::vector<std::string> sessionMembers(const std::vector<TerminalState>& terminals) {
  std::vector<std::string> out;
  const JsonOut document = terminalsDocument(terminals);
  for (const JsonOut& t : document.find("terminals")->items()) {
    std::vector<std::pair<std::string, JsonOut>> members;
    bool inSession = false;
    for (const auto& [name, value] : t.members()) {
      inSession = inSession || name == "access_point";
      if (inSession) members.emplace_back(name, value);
      if (name == "broker") break;
    }
    out.push_back(encodeJson(JsonOut::record(std::move(members))));
  }
  return out;
}

// Journals as terminals write them: an MT5 session that ended in a disconnection, an MT4 one
// whose disconnection a new login followed, and a login at a moment the machine cannot place.
struct SessionMachine : Machine {
  SessionMachine() {
    processList = {{10, "terminal64.exe"}, {20, "terminal.exe"}, {30, "terminal64.exe"}};
    journal(10,
            "CO\t0\t02:24:54.735\tTerminal\tMetaTrader 5 x64 build 5833 started for MetaQuotes "
            "Ltd.\r\n"
            "DJ\t0\t02:26:31.796\tNetwork\t'1033669': authorized on Capital.ComMena-Demo through "
            "Access Point 2 (ping: 130.83 ms, build 5800)\r\n"
            "FJ\t0\t02:26:32.073\tNetwork\t'1033669': terminal synchronized with Capital Com Mena "
            "Securities Trading L.L.C: 0 positions, 0 orders, 232 symbols, 0 spreads\r\n"
            "PL\t0\t02:40:00.500\tNetwork\t'1033669': ping to current access point Access Point "
            "#3 is 0.52 ms\r\n"
            "IK\t0\t02:51:12.331\tNetwork\t'1033669': disconnected from Capital.ComMena-Demo\r\n",
            "20260614.log");
    journal(20,
            "0\t18:00:00.000\tTerminal\tMetaTrader 4 build 1440 started\r\n"
            "0\t18:01:00.000\t'176428789': login on MetaQuotes-Demo through Access Point 5 "
            "(ping: 156.15 ms)\r\n"
            "0\t18:03:00.000\t'176428789': disconnected from MetaQuotes-Demo\r\n"
            "0\t18:04:09.284\t'176428789': login on MetaQuotes-Demo through Access Point 5\r\n",
            "20260105.log");
    journal(30,
            "0\t09:00:00.000\tTerminal\tMetaTrader 5 x64 build 5833 started\r\n"
            "0\t09:00:01.000\tNetwork\t'7': authorized on Broker-Demo\r\n",
            "20301231.log");
    // Four hours east in summer, three in winter; nothing in 2030.
    zone = [](const CivilTime& t) -> std::optional<int> {
      if (t.year == 2030) return std::nullopt;
      return t.month >= 4 && t.month <= 10 ? 240 : 180;
    };
  }
};

TEST(TerminalsDocument, TheSessionFromTheJournalWithTheMachinesOffsetAtEachMoment) {
  SessionMachine m;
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

TEST(TerminalsMetrics, TheSessionsFactsWhereTheJournalTellsThem) {
  SessionMachine m;
  const std::string text = terminalsMetricsText(m.scan(), 0.25, "1.2.3");
  const std::string from = "# HELP trading_terminal_ping_seconds";
  const std::string to = "# HELP trading_live_lookup_terminals";
  ASSERT_NE(text.find(from), std::string::npos);
  ASSERT_NE(text.find(to), std::string::npos);
  EXPECT_EQ(
      text.substr(text.find(from), text.find(to) - text.find(from)),
      "# HELP trading_terminal_ping_seconds The terminal's ping to its access point in seconds, "
      "the newest its journal tells for the session.\n"
      "# TYPE trading_terminal_ping_seconds gauge\n"
      "trading_terminal_ping_seconds{pid=\"10\",account=\"1033669\","
      "access_point=\"Access Point #3\"} 0.00052\n"
      "# HELP trading_terminal_login_timestamp_seconds When the terminal logged into its "
      "account, in Unix seconds, from its journal's login line.\n"
      "# TYPE trading_terminal_login_timestamp_seconds gauge\n"
      "trading_terminal_login_timestamp_seconds{pid=\"10\",account=\"1033669\"} "
      "1781389591.796\n"
      "trading_terminal_login_timestamp_seconds{pid=\"20\",account=\"176428789\"} "
      "1767625449.284\n"
      "# HELP trading_terminal_disconnected Whether the terminal's journal says last that it "
      "disconnected from its trading server (1) or not (0).\n"
      "# TYPE trading_terminal_disconnected gauge\n"
      "trading_terminal_disconnected{pid=\"10\",account=\"1033669\"} 1\n"
      "trading_terminal_disconnected{pid=\"30\",account=\"7\"} 0\n"
      "trading_terminal_disconnected{pid=\"20\",account=\"176428789\"} 0\n"
      "# HELP trading_terminal_build_info The builds of the terminal and of its trading server, "
      "from its journal; the value is always 1.\n"
      "# TYPE trading_terminal_build_info gauge\n"
      "trading_terminal_build_info{pid=\"10\",account=\"1033669\",terminal_build=\"5833\","
      "server_build=\"5800\"} 1\n"
      "trading_terminal_build_info{pid=\"30\",account=\"7\",terminal_build=\"5833\","
      "server_build=\"\"} 1\n"
      "trading_terminal_build_info{pid=\"20\",account=\"176428789\",terminal_build=\"1440\","
      "server_build=\"\"} 1\n");
}

TEST(TerminalsMetrics, OneSeriesPerTerminalAndConnectionWithEscapedLabels) {
  Machine m;
  m.accounts = R"({"accounts":{"1":{"process_name":"broker.exe"}}})";
  m.processList = {{4312, "terminal64.exe"}, {900, "terminal.exe"}, {77, "broker.exe"}};
  m.journal(4312, "'500': authorized on Broker \"A\"\\B through x\r\n");
  m.connections[4312] = {{"203.0.113.7", 443, "ESTABLISHED"}, {"2001:db8::5", 444, "ESTABLISHED"}};
  m.connections[77] = {{"198.51.100.2", 1950, "ESTABLISHED"}};
  const std::string text = terminalsMetricsText(m.scan(), 0.25, "1.2.3");
  EXPECT_EQ(
      text,
      "# HELP trading_terminal_connected Whether the terminal process has an established "
      "connection to its trading server (1) or not (0).\n"
      "# TYPE trading_terminal_connected gauge\n"
      "trading_terminal_connected{pid=\"4312\",process_name=\"terminal64.exe\",platform=\"mt5\","
      "account=\"500\",server_name=\"Broker \\\"A\\\"\\\\B\"} 1\n"
      "trading_terminal_connected{pid=\"900\",process_name=\"terminal.exe\",platform=\"mt4\","
      "account=\"\",server_name=\"\"} 0\n"
      "trading_terminal_connected{pid=\"77\",process_name=\"broker.exe\",platform=\"\","
      "account=\"\",server_name=\"\"} 1\n"
      "# HELP trading_terminal_connection_info One series per established connection of a "
      "terminal process; the remote end is the trading server.\n"
      "# TYPE trading_terminal_connection_info gauge\n"
      "trading_terminal_connection_info{pid=\"4312\",account=\"500\",host=\"203.0.113.7\","
      "port=\"443\"} 1\n"
      "trading_terminal_connection_info{pid=\"4312\",account=\"500\",host=\"2001:db8::5\","
      "port=\"444\"} 1\n"
      "trading_terminal_connection_info{pid=\"77\",account=\"\",host=\"198.51.100.2\","
      "port=\"1950\"} 1\n"
      // The session's families: only the disconnection is known, for the one account.
      "# HELP trading_terminal_ping_seconds The terminal's ping to its access point in seconds, "
      "the newest its journal tells for the session.\n"
      "# TYPE trading_terminal_ping_seconds gauge\n"
      "# HELP trading_terminal_login_timestamp_seconds When the terminal logged into its "
      "account, in Unix seconds, from its journal's login line.\n"
      "# TYPE trading_terminal_login_timestamp_seconds gauge\n"
      "# HELP trading_terminal_disconnected Whether the terminal's journal says last that it "
      "disconnected from its trading server (1) or not (0).\n"
      "# TYPE trading_terminal_disconnected gauge\n"
      "trading_terminal_disconnected{pid=\"4312\",account=\"500\"} 0\n"
      "# HELP trading_terminal_build_info The builds of the terminal and of its trading server, "
      "from its journal; the value is always 1.\n"
      "# TYPE trading_terminal_build_info gauge\n"
      "# HELP trading_live_lookup_terminals Number of running terminal processes found by "
      "the last pass.\n"
      "# TYPE trading_live_lookup_terminals gauge\n"
      "trading_live_lookup_terminals 3\n"
      "# HELP trading_live_lookup_scrape_duration_seconds How long the pass over every "
      "terminal took, in seconds.\n"
      "# TYPE trading_live_lookup_scrape_duration_seconds gauge\n"
      "trading_live_lookup_scrape_duration_seconds 0.25\n"
      "# HELP trading_live_lookup_build_info The service's version; the value is always 1.\n"
      "# TYPE trading_live_lookup_build_info gauge\n"
      "trading_live_lookup_build_info{version=\"1.2.3\"} 1\n");
}

}  // namespace
}  // namespace tll
