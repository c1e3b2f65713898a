/*
 * Builds one record for every terminal process in a single pass. scanTerminals takes the names to
 * search from terminalProcessNames, finds the processes group by group with one set of taken PIDs,
 * and hands each process to scanTerminal. That set keeps a process in the first group that finds
 * it, and one data-folder index serves all the identifications.
 */
#include "lookup/terminals.h"

#include <algorithm>
#include <set>

#include "discovery/connections.h"
#include "identity/account_identity.h"
#include "identity/log_discovery.h"
#include "identity/login_server.h"
#include "lookup/live_lookup.h"
#include "lookup/machine_steps.h"
#include "util/text.h"

namespace tll {
namespace {

// The platform whose usual image name this is (processHintsForPlatform's names), if any.
std::optional<std::string> platformOfImage(std::string_view name) {
  const std::string lower = toLower(trimSpace(name));
  for (const char* platform : {"mt4", "mt5"}) {
    // Each of these platforms has a single usual name, so its front is the whole list.
    // "Terminal64.EXE" is lower-cased and gives "mt5"; a renamed image gives nothing.
    if (processHintsForPlatform(platform).front() == lower) return std::string(platform);
  }
  return std::nullopt;
}

TerminalState scanTerminal(MachineView& machine, DataFolderIndex& folders,
                           const ProcessInfo& process) {
  TerminalState t;
  t.PID = process.PID;
  t.ProcessName = process.Name;
  t.Platform = platformOfImage(process.Name);
  // Read once and used for both the path and the identity.
  const windowsProcessMeta meta = machine.processDetails(process.PID);
  if (!meta.ExecutablePath.empty()) t.ExecutablePath = meta.ExecutablePath;
  TerminalIdentity found = processIdentityWithSession(process, meta, folders);
  t.identity = std::move(found.identity);
  t.session = std::move(found.session);
  // Reads the evidence from `t.identity`, because `found.identity` has been moved from by now.
  if (t.identity.EvidenceLine) t.ServerName = serverNameFromLoginLine(*t.identity.EvidenceLine);
  // The session keeps its local time even when no offset can be told and the zoned time stays
  // absent.
  if (t.session.loggedInAt) t.loggedInAt = zonedTime(machine, *t.session.loggedInAt);
  if (t.session.disconnectedAt) t.disconnectedAt = zonedTime(machine, *t.session.disconnectedAt);
  t.Connections = collectProcessConnections({process}, nullptr, machine);
  return t;
}

}  // namespace

std::vector<std::string> terminalProcessNames(const AppConfig& config) {
  std::vector<std::string> names = processHintsForPlatform("auto");
  for (const auto& [account, entry] : config.Accounts) {
    std::string name = toLower(trimSpace(entry.ProcessName));
    // The two usual names are already in the list, so an entry naming " Terminal.EXE " adds
    // nothing.
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<TerminalState> scanTerminals(MachineView& machine, const AppConfig& config) {
  // The first two names are always present, so the indexing below holds even with an empty
  // accounts file; the third group is then empty and finds nothing.
  const std::vector<std::string> names = terminalProcessNames(config);
  // Three groups: the two image names each on their own, then every mapped name together.
  const std::vector<std::vector<std::string>> groups = {
      {names[0]}, {names[1]}, {names.begin() + 2, names.end()}};
  std::set<std::int64_t> taken;
  std::vector<ProcessInfo> ordered;
  for (const std::vector<std::string>& group : groups) {
    std::vector<ProcessInfo> found = processesByNames(machine, group, taken);
    // Sorting happens within a group, before it is appended. PIDs 900 and 120 of terminal64.exe
    // and 50 of terminal.exe come out as 120, 900, 50.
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

}  // namespace tll
