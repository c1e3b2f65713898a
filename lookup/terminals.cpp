#include "lookup/terminals.h"

#include <algorithm>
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

JsonOut optionalText(const std::optional<std::string>& text) {
  return text ? JsonOut(*text) : JsonOut::null();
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
  t.identity = processAccountIdentity(process, meta, folders);
  if (t.identity.EvidenceLine) t.ServerName = serverNameFromLoginLine(*t.identity.EvidenceLine);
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
  for (const TerminalState& t : terminals) {
    const std::string pid = std::to_string(t.PID);
    const std::string account = t.identity.ActiveAccount.value_or("");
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
