#include "lookup/terminals.h"

#include <algorithm>
#include <set>

#include "discovery/connections.h"
#include "identity/login_server.h"
#include "lookup/live_lookup.h"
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
  const bool connected = !t.Connections.empty();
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
      {"connected", connected},
      {"host", connected ? JsonOut(t.Connections.front().Host) : JsonOut::null()},
      {"port", connected ? JsonOut(t.Connections.front().Port) : JsonOut::null()},
      {"connections", toJsonList(t.Connections)},
  });
}

TerminalState scanTerminal(const TerminalSources& src, const ProcessInfo& process) {
  TerminalState t;
  t.PID = process.PID;
  t.ProcessName = process.Name;
  t.Platform = platformOfImage(process.Name);
  const windowsProcessMeta meta = src.processDetails(process.PID);
  if (!meta.ExecutablePath.empty()) t.ExecutablePath = meta.ExecutablePath;
  t.identity = src.identify(process, meta);
  if (t.identity.EvidenceLine) t.ServerName = serverNameFromLoginLine(*t.identity.EvidenceLine);
  t.Connections = collectProcessConnections({process}, nullptr, src.connectionsOf);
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

std::vector<TerminalState> scanTerminals(const TerminalSources& sources) {
  const std::vector<std::string> names = terminalProcessNames(sources.loadConfig());
  std::set<std::int64_t> taken;
  std::vector<ProcessInfo> ordered;
  // Three groups: the two image names each on their own, then every mapped name together.
  auto takeGroup = [&](std::size_t first, std::size_t last) {
    std::vector<ProcessInfo> group;
    for (std::size_t i = first; i < last; ++i) {
      for (ProcessInfo& p : sources.findProcesses(names[i])) {
        if (taken.insert(p.PID).second) group.push_back(std::move(p));
      }
    }
    std::sort(group.begin(), group.end(),
              [](const ProcessInfo& a, const ProcessInfo& b) { return a.PID < b.PID; });
    ordered.insert(ordered.end(), group.begin(), group.end());
  };
  takeGroup(0, 1);
  takeGroup(1, 2);
  takeGroup(2, names.size());

  std::vector<TerminalState> terminals;
  terminals.reserve(ordered.size());
  for (const ProcessInfo& p : ordered) terminals.push_back(scanTerminal(sources, p));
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
