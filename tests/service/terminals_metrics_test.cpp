/*
 * Compares the metrics text written for a pass over a scripted machine with the exact lines
 * expected. The scan's terminals go in with the pass's duration, the service's version and,
 * optionally, the probe results, and come out as families of samples, each under its HELP and TYPE
 * lines. Two tests cut their families out between two HELP lines; the last one checks the whole
 * text, which fixes the order of the families as well. Values that the JSON document gives in
 * milliseconds or as local times are in seconds here.
 */
#include "service/terminals_metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/pass_machine.h"

namespace tll {
namespace {

using testing::SessionMachine;

using Machine = testing::PassMachine;

// A fact the journal lacks leaves out its sample, since a zero would read as a measured value. So
// PID 30, without ping or login time, appears only under the disconnection and the builds.
TEST(TerminalsMetrics, TheSessionsFactsWhereTheJournalTellsThem) {
  SessionMachine m;
  const std::string text = terminalsMetricsText(m.scan(), 0.25, "1.2.3");
  const std::string from = "# HELP trading_terminal_ping_seconds";
  const std::string to = "# HELP trading_live_lookup_terminals";
  // substr throws when its start is npos, so both marks are asserted before the text is cut.
  ASSERT_NE(text.find(from), std::string::npos);
  ASSERT_NE(text.find(to), std::string::npos);
  // The ping of 0.52 ms becomes 0.00052 s. The login at 2026-06-14T02:26:31.796+04:00 is
  // 22:26:31.796 UTC on the day before, which gives 1781389591.796; a wrong offset would shift it
  // by whole hours. The disconnection is 0 for PID 20, whose last login came after it. An unknown
  // server build stays as an empty label, because the terminal's build is still worth a sample.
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

// The round trip of each terminal's server by host and port, in seconds: no sample of the
// figure where no try answered, none of either where the server was not measured; neither
// family without probing.
TEST(TerminalsMetrics, TheRoundTripToEachTerminalsServer) {
  Machine m;
  // No journals are written, so the account labels are empty: the probe is matched without any
  // login being known.
  m.processList = {{1, "terminal64.exe"}, {2, "terminal64.exe"}, {3, "terminal64.exe"}};
  m.connections[1] = {{"203.0.113.7", 443, "ESTABLISHED"}};
  m.connections[2] = {{"2001:db8::5", 444, "ESTABLISHED"}};
  // Same host as the first terminal but a port that was not probed, so this one gets no sample in
  // either family.
  m.connections[3] = {{"203.0.113.7", 8443, "ESTABLISHED"}};
  // The median of 3.2 ms is written as 0.0032 s. Neither the minimum nor the time of the
  // measurement is part of this text, which is why "x" will do as a time in the second entry.
  const ServerProbes probes = {
      {{"203.0.113.7", 443}, {{true, 3.2, 1.25}, "2026-12-15T09:15:02.114+04:00"}},
      {{"2001:db8::5", 444}, {{false, std::nullopt, std::nullopt}, "x"}},
  };
  const std::string text = terminalsMetricsText(m.scan(), 0.25, "1.2.3", probes);
  const std::string from = "# HELP trading_terminal_server_rtt_seconds";
  const std::string to = "# HELP trading_live_lookup_terminals";
  // Only the start is asserted: were the end mark missing, the cut would run on to the end of the
  // text and fail the comparison.
  ASSERT_NE(text.find(from), std::string::npos);
  // PID 2 shows the difference between the families: its server gave no answer, so it has a 0 for
  // reachable but no round trip.
  EXPECT_EQ(text.substr(text.find(from), text.find(to) - text.find(from)),
            "# HELP trading_terminal_server_rtt_seconds The round trip of a TCP handshake from "
            "this machine to the terminal's trading server in seconds, the median of the latest "
            "measurement.\n"
            "# TYPE trading_terminal_server_rtt_seconds gauge\n"
            "trading_terminal_server_rtt_seconds{pid=\"1\",account=\"\",host=\"203.0.113.7\","
            "port=\"443\"} 0.0032\n"
            "# HELP trading_terminal_server_reachable Whether the terminal's trading server "
            "answered a TCP handshake in its latest measurement (1) or not (0).\n"
            "# TYPE trading_terminal_server_reachable gauge\n"
            "trading_terminal_server_reachable{pid=\"1\",account=\"\",host=\"203.0.113.7\","
            "port=\"443\"} 1\n"
            "trading_terminal_server_reachable{pid=\"2\",account=\"\",host=\"2001:db8::5\","
            "port=\"444\"} 0\n");
  // Without probes even the HELP and TYPE lines are gone, unlike the session's families, which
  // keep theirs when they have no sample. The searched piece is short enough to match both
  // families' names.
  EXPECT_EQ(terminalsMetricsText(m.scan(), 0.25, "1.2.3").find("server_r"), std::string::npos);
}

TEST(TerminalsMetrics, OneSeriesPerTerminalAndConnectionWithEscapedLabels) {
  Machine m;
  // Makes broker.exe a terminal. With no journal its account label stays empty; the "1" from this
  // text is not used in its place.
  m.accounts = R"({"accounts":{"1":{"process_name":"broker.exe"}}})";
  m.processList = {{4312, "terminal64.exe"}, {900, "terminal.exe"}, {77, "broker.exe"}};
  // The server name holds both characters that need care in a label: each quote gets a backslash
  // and the backslash is doubled, so "A"\B is written as \"A\"\\B. Unescaped, the quote would end
  // the label early.
  m.journal(4312, "'500': authorized on Broker \"A\"\\B through x\r\n");
  m.connections[4312] = {{"203.0.113.7", 443, "ESTABLISHED"}, {"2001:db8::5", 444, "ESTABLISHED"}};
  m.connections[77] = {{"198.51.100.2", 1950, "ESTABLISHED"}};
  const std::string text = terminalsMetricsText(m.scan(), 0.25, "1.2.3");
  // The connected family has one sample for each of the three terminals, with 0 for PID 900. The
  // connection family has one for each connection: two for PID 4312, none for 900 and one for 77.
  // PIDs 900 and 77 have no known account and so no disconnection sample. The count of 3 includes
  // the terminal that is not connected, and 0.25 and 1.2.3 are the arguments passed in.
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
