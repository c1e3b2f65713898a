#include "lookup/terminals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "discovery/processes.h"

namespace tll {
namespace {

// A machine described by canned records: the process list (matched by the real rule), the
// details, journal identity and connections per PID. Counts what the pass asked for.
struct FakeMachine {
  std::string accounts = "{}";
  std::vector<ProcessRow> processList;
  std::map<std::int64_t, windowsProcessMeta> details;
  std::map<std::int64_t, Identity> identities;
  std::map<std::int64_t, std::vector<TCPConn>> connections;
  int configReads = 0;
  std::vector<std::string> namesAsked;
  std::map<std::int64_t, int> detailReads, identityReads, connectionReads;

  TerminalSources sources() {
    TerminalSources s;
    s.loadConfig = [this] {
      ++configReads;
      return parseConfig(accounts);
    };
    s.findProcesses = [this](std::string_view hint) {
      namesAsked.emplace_back(hint);
      return processesFromRows(processList, hint, "", std::nullopt);
    };
    s.processDetails = [this](std::int64_t pid) {
      ++detailReads[pid];
      return details[pid];
    };
    s.identify = [this](const ProcessInfo& p, const windowsProcessMeta& meta) {
      ++identityReads[p.PID];
      EXPECT_EQ(meta.ExecutablePath, details[p.PID].ExecutablePath) << p.PID;
      Identity id = identities[p.PID];
      id.PID = p.PID;
      id.ProcessName = p.Name;
      return id;
    };
    s.connectionsOf = [this](std::int64_t pid) {
      ++connectionReads[pid];
      return connections[pid];
    };
    return s;
  }

  std::string terminalsJson() { return encodeJson(terminalsDocument(scanTerminals(sources()))); }
};

Identity loggedIn(const std::string& account, const std::string& line) {
  return Identity{0, "", account, "C:\\T\\logs\\20261215.log", line, "after_last_start"};
}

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
  FakeMachine m;
  m.accounts = R"({"accounts":{"9":{"process_name":"zeta.exe"},"8":{"process_name":"alpha"}}})";
  m.processList = {{70, "zeta.exe"},       {900, "terminal.exe"},    {4, "System"},
                   {61, "alpha-mt5.exe"},  {4312, "terminal64.exe"}, {12, "terminal.exe"},
                   {99, "terminal64.exe"}, {5, "explorer.exe"}};
  std::vector<TerminalState> terminals = scanTerminals(m.sources());
  std::vector<std::int64_t> pids;
  for (const auto& t : terminals) pids.push_back(t.PID);
  // terminal64.exe, then terminal.exe, then the mapped names together, ascending PID in each.
  EXPECT_EQ(pids, (std::vector<std::int64_t>{99, 4312, 12, 900, 61, 70}));
  EXPECT_EQ(m.configReads, 1);
  // Mapped names in the order of the accounts file's keys ("8" before "9").
  EXPECT_EQ(m.namesAsked,
            (std::vector<std::string>{"terminal64.exe", "terminal.exe", "alpha", "zeta.exe"}));
  for (std::int64_t pid : pids) {
    EXPECT_EQ(m.detailReads[pid], 1) << pid;
    EXPECT_EQ(m.identityReads[pid], 1) << pid;
    EXPECT_EQ(m.connectionReads[pid], 1) << pid;
  }
}

TEST(ScanTerminals, AProcessFoundUnderAnEarlierNameIsListedOnce) {
  FakeMachine m;
  // "terminal" as a mapped name matches both usual images again, and one more process.
  m.accounts = R"({"accounts":{"1":{"process_name":"terminal"}}})";
  m.processList = {{30, "terminal64.exe"}, {20, "terminal.exe"}, {10, "myterminal.exe"}};
  std::vector<std::int64_t> pids;
  for (const auto& t : scanTerminals(m.sources())) pids.push_back(t.PID);
  EXPECT_EQ(pids, (std::vector<std::int64_t>{30, 20, 10}));
}

TEST(ScanTerminals, AnEmptyMachineGivesAnEmptyDocument) {
  FakeMachine m;
  m.processList = {{4, "System"}};
  EXPECT_EQ(m.terminalsJson(), R"({"terminals":[]})");
  EXPECT_TRUE(m.connectionReads.empty());
}

TEST(TerminalsDocument, EveryMemberInOrderWithNullsForWhatIsUnknown) {
  FakeMachine m;
  m.accounts = R"({"accounts":{"1":{"process_name":"broker.exe"}}})";
  m.processList = {{4312, "terminal64.exe"}, {900, "terminal.exe"}, {77, "broker.exe"}};
  // The command line holds a password: it must never reach the answer.
  m.details[4312] = {"\"C:\\MT5\\terminal64.exe\" /password:hunter2", "C:\\MT5\\terminal64.exe"};
  m.details[900] = {"terminal.exe /password:hunter2", ""};
  m.identities[4312] =
      loggedIn("500", "'500': authorized on Broker-Demo through Access Point EU (ping: 12.3 ms)\r");
  m.identities[900] =
      Identity{0, "", std::nullopt, "C:\\MT4\\logs\\x.log", std::nullopt, std::nullopt};
  m.identities[77] = Identity{
      0, "", "77", std::nullopt, "'77': login on <b>&\" through x", "latest_login_fallback"};
  m.connections[4312] = {{"203.0.113.7", 443, "ESTABLISHED"}, {"2001:db8::5", 444, "ESTABLISHED"}};
  const std::string json = m.terminalsJson();
  EXPECT_EQ(json.find("hunter2"), std::string::npos);
  EXPECT_EQ(
      json,
      R"({"terminals":[)"
      R"({"pid":4312,"process_name":"terminal64.exe","platform":"mt5",)"
      R"("executable_path":"C:\\MT5\\terminal64.exe","account":"500",)"
      R"("server_name":"Broker-Demo","source":"after_last_start",)"
      R"("log_file":"C:\\T\\logs\\20261215.log",)"
      R"("evidence_line":"'500': authorized on Broker-Demo through Access Point EU (ping: 12.3 ms)\r",)"
      R"("connected":true,"host":"203.0.113.7","port":443,"connections":[)"
      R"({"pid":4312,"process_name":"terminal64.exe","host":"203.0.113.7","port":443,"state":"ESTABLISHED"},)"
      R"({"pid":4312,"process_name":"terminal64.exe","host":"2001:db8::5","port":444,"state":"ESTABLISHED"}]},)"
      R"({"pid":900,"process_name":"terminal.exe","platform":"mt4","executable_path":null,)"
      R"("account":null,"server_name":null,"source":null,"log_file":"C:\\MT4\\logs\\x.log",)"
      R"("evidence_line":null,"connected":false,"host":null,"port":null,"connections":[]},)"
      R"({"pid":77,"process_name":"broker.exe","platform":null,"executable_path":null,)"
      R"("account":"77","server_name":"\u003cb\u003e\u0026\"","source":"latest_login_fallback",)"
      R"("log_file":null,"evidence_line":"'77': login on \u003cb\u003e\u0026\" through x",)"
      R"("connected":false,"host":null,"port":null,"connections":[]}]})");
}

TEST(TerminalsMetrics, OneSeriesPerTerminalAndConnectionWithEscapedLabels) {
  FakeMachine m;
  m.accounts = R"({"accounts":{"1":{"process_name":"broker.exe"}}})";
  m.processList = {{4312, "terminal64.exe"}, {900, "terminal.exe"}, {77, "broker.exe"}};
  m.identities[4312] = loggedIn("500", "'500': authorized on Broker \"A\"\\B through x\r");
  m.connections[4312] = {{"203.0.113.7", 443, "ESTABLISHED"}, {"2001:db8::5", 444, "ESTABLISHED"}};
  m.connections[77] = {{"198.51.100.2", 1950, "ESTABLISHED"}};
  const std::string text = terminalsMetricsText(scanTerminals(m.sources()), 0.25, "1.2.3");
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
