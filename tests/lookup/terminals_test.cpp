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
          R"("connected":true,"host":"203.0.113.7","port":443,"connections":[)"
          R"({"pid":4312,"process_name":"terminal64.exe","host":"203.0.113.7","port":443,"state":"ESTABLISHED"},)"
          R"({"pid":4312,"process_name":"terminal64.exe","host":"2001:db8::5","port":444,"state":"ESTABLISHED"}]},)"
          R"({"pid":900,"process_name":"terminal.exe","platform":"mt4","executable_path":null,)"
          R"("account":null,"server_name":null,"source":null,"log_file":"$DIR/data900/logs/x.log",)"
          R"("evidence_line":null,"connected":false,"host":null,"port":null,"connections":[]},)"
          R"({"pid":77,"process_name":"broker.exe","platform":null,"executable_path":null,)"
          R"("account":"77","server_name":"\u003cb\u003e\u0026\"","source":"latest_login_fallback",)"
          R"("log_file":"$DIR/data77/logs/20261215.log","evidence_line":"'77': login on \u003cb\u003e\u0026\" through x",)"
          R"("connected":false,"host":null,"port":null,"connections":[]}]})"));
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
