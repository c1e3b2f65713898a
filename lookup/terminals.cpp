#include "lookup/terminals.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>

#include "identity/account_identity.h"
#include "identity/log_discovery.h"
#include "identity/login_server.h"
#include "lookup/live_lookup.h"
#include "lookup/machine_steps.h"
#include "util/metrics_text.h"
#include "util/text.h"

namespace tll {
namespace {

// The platform whose usual image name this is (processHintsForPlatform's names), if any.
std::optional<std::string> platformOfImage(std::string_view name) {
  const std::string lower = toLower(trimSpace(name));
  for (const char* platform : {"mt4", "mt5"}) {
    if (processHintsForPlatform(platform).front() == lower) return std::string(platform);
  }
  return std::nullopt;
}

// Milliseconds as seconds, read back from the milliseconds' shortest text with "e-3" after it:
// the ping the journal wrote as 0.52 ms is 0.00052 s, where dividing the double by 1000 would
// give 0.0005200000000000001. The fixed form of any double fits the buffer.
double secondsOfMilliseconds(double ms) {
  char text[400];
  const std::to_chars_result written =
      std::to_chars(text, text + sizeof text - 3, ms, std::chars_format::fixed);
  if (written.ec != std::errc()) return ms / 1000;
  std::memcpy(written.ptr, "e-3", 3);
  double seconds = 0;
  if (std::from_chars(text, written.ptr + 3, seconds).ec != std::errc()) return ms / 1000;
  return seconds;
}

JsonOut optionalText(const std::optional<std::string>& text) {
  return text ? JsonOut(*text) : JsonOut::null();
}

template <typename Number>
JsonOut optionalNumber(const std::optional<Number>& n) {
  return n ? JsonOut(*n) : JsonOut::null();
}

JsonOut optionalTime(const std::optional<ZonedTime>& time) {
  return time ? JsonOut(rfc3339Text(*time)) : JsonOut::null();
}

JsonOut toJson(const TerminalState& t) {
  const ProcessConn* server = tradingServer(t.Connections);
  return JsonOut::record({
      {"pid", t.PID},
      {"process_name", t.ProcessName},
      {"platform", optionalText(t.Platform)},
      {"executable_path", optionalText(t.ExecutablePath)},
      {"account", optionalText(t.identity.ActiveAccount)},
      {"server_name", optionalText(t.ServerName)},
      {"source", optionalText(t.identity.Source)},
      {"log_file", optionalText(t.identity.LogFile)},
      {"evidence_line", optionalText(t.identity.EvidenceLine)},
      {"access_point", optionalText(t.session.accessPoint)},
      {"ping_ms", t.session.pingMs ? JsonOut::number(*t.session.pingMs) : JsonOut::null()},
      {"logged_in_at", optionalTime(t.loggedInAt)},
      {"disconnected_at", optionalTime(t.disconnectedAt)},
      {"terminal_build", optionalNumber(t.session.terminalBuild)},
      {"server_build", optionalNumber(t.session.serverBuild)},
      {"broker", optionalText(t.session.broker)},
      {"connected", server != nullptr},
      {"host", server ? JsonOut(server->Host) : JsonOut::null()},
      {"port", server ? JsonOut(server->Port) : JsonOut::null()},
      {"connections", toJsonList(t.Connections)},
  });
}

TerminalState scanTerminal(MachineView& machine, DataFolderIndex& folders,
                           const ProcessInfo& process) {
  TerminalState t;
  t.PID = process.PID;
  t.ProcessName = process.Name;
  t.Platform = platformOfImage(process.Name);
  const windowsProcessMeta meta = machine.processDetails(process.PID);
  if (!meta.ExecutablePath.empty()) t.ExecutablePath = meta.ExecutablePath;
  TerminalIdentity found = processIdentityWithSession(process, meta, folders);
  t.identity = std::move(found.identity);
  t.session = std::move(found.session);
  if (t.identity.EvidenceLine) t.ServerName = serverNameFromLoginLine(*t.identity.EvidenceLine);
  if (t.session.loggedInAt) t.loggedInAt = zonedTime(machine, *t.session.loggedInAt);
  if (t.session.disconnectedAt) t.disconnectedAt = zonedTime(machine, *t.session.disconnectedAt);
  t.Connections = connectionsOfProcesses(machine, {process}, nullptr);
  return t;
}

}  // namespace

std::vector<std::string> terminalProcessNames(const AppConfig& config) {
  std::vector<std::string> names = processHintsForPlatform("auto");
  for (const auto& [account, entry] : config.Accounts) {
    std::string name = toLower(trimSpace(entry.ProcessName));
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<TerminalState> scanTerminals(MachineView& machine, const AppConfig& config) {
  const std::vector<std::string> names = terminalProcessNames(config);
  // Three groups: the two image names each on their own, then every mapped name together.
  const std::vector<std::vector<std::string>> groups = {
      {names[0]}, {names[1]}, {names.begin() + 2, names.end()}};
  std::set<std::int64_t> taken;
  std::vector<ProcessInfo> ordered;
  for (const std::vector<std::string>& group : groups) {
    std::vector<ProcessInfo> found = processesByNames(machine, group, taken);
    std::sort(found.begin(), found.end(),
              [](const ProcessInfo& a, const ProcessInfo& b) { return a.PID < b.PID; });
    ordered.insert(ordered.end(), found.begin(), found.end());
  }

  DataFolderIndex folders;  // the terminal roots' data folders, listed once for the pass
  std::vector<TerminalState> terminals;
  terminals.reserve(ordered.size());
  for (const ProcessInfo& p : ordered) terminals.push_back(scanTerminal(machine, folders, p));
  return terminals;
}

JsonOut terminalsDocument(const std::vector<TerminalState>& terminals) {
  std::vector<JsonOut> items;
  items.reserve(terminals.size());
  for (const TerminalState& t : terminals) items.push_back(toJson(t));
  return JsonOut::record({{"terminals", JsonOut::array(std::move(items))}});
}

std::string terminalsMetricsText(const std::vector<TerminalState>& terminals, double passSeconds,
                                 std::string_view version) {
  MetricFamily connected{"trading_terminal_connected",
                         "Whether the terminal process has an established connection to its "
                         "trading server (1) or not (0).",
                         "gauge",
                         {}};
  MetricFamily info{"trading_terminal_connection_info",
                    "One series per established connection of a terminal process; the remote "
                    "end is the trading server.",
                    "gauge",
                    {}};
  MetricFamily ping{"trading_terminal_ping_seconds",
                    "The terminal's ping to its access point in seconds, the newest its journal "
                    "tells for the session.",
                    "gauge",
                    {}};
  MetricFamily login{"trading_terminal_login_timestamp_seconds",
                     "When the terminal logged into its account, in Unix seconds, from its "
                     "journal's login line.",
                     "gauge",
                     {}};
  MetricFamily disconnected{"trading_terminal_disconnected",
                            "Whether the terminal's journal says last that it disconnected from "
                            "its trading server (1) or not (0).",
                            "gauge",
                            {}};
  MetricFamily builds{"trading_terminal_build_info",
                      "The builds of the terminal and of its trading server, from its journal; "
                      "the value is always 1.",
                      "gauge",
                      {}};
  for (const TerminalState& t : terminals) {
    const std::string pid = std::to_string(t.PID);
    const std::string account = t.identity.ActiveAccount.value_or("");
    const JournalSession& s = t.session;
    if (s.pingMs) {
      ping.samples.push_back(
          {{{"pid", pid}, {"account", account}, {"access_point", s.accessPoint.value_or("")}},
           secondsOfMilliseconds(*s.pingMs)});
    }
    if (t.loggedInAt) {
      login.samples.push_back({{{"pid", pid}, {"account", account}}, unixTimeOf(*t.loggedInAt)});
    }
    if (t.identity.ActiveAccount) {
      disconnected.samples.push_back(
          {{{"pid", pid}, {"account", account}}, s.disconnectedAt ? 1.0 : 0.0});
    }
    if (s.terminalBuild || s.serverBuild) {
      const auto text = [](const std::optional<std::int64_t>& n) {
        return n ? std::to_string(*n) : std::string();
      };
      builds.samples.push_back({{{"pid", pid},
                                 {"account", account},
                                 {"terminal_build", text(s.terminalBuild)},
                                 {"server_build", text(s.serverBuild)}},
                                1.0});
    }
    connected.samples.push_back({{{"pid", pid},
                                  {"process_name", t.ProcessName},
                                  {"platform", t.Platform.value_or("")},
                                  {"account", account},
                                  {"server_name", t.ServerName.value_or("")}},
                                 t.Connections.empty() ? 0.0 : 1.0});
    for (const ProcessConn& c : t.Connections) {
      info.samples.push_back(
          {{{"pid", pid}, {"account", account}, {"host", c.Host}, {"port", std::to_string(c.Port)}},
           1.0});
    }
  }
  return metricsText({
      std::move(connected),
      std::move(info),
      std::move(ping),
      std::move(login),
      std::move(disconnected),
      std::move(builds),
      {"trading_live_lookup_terminals",
       "Number of running terminal processes found by the last pass.",
       "gauge",
       {{{}, static_cast<double>(terminals.size())}}},
      {"trading_live_lookup_scrape_duration_seconds",
       "How long the pass over every terminal took, in seconds.",
       "gauge",
       {{{}, passSeconds}}},
      {"trading_live_lookup_build_info",
       "The service's version; the value is always 1.",
       "gauge",
       {{{{"version", std::string(version)}}, 1.0}}},
  });
}

}  // namespace tll
