// Every terminal on the machine at once: one pass over one picture of the machine (one process
// list, one connection table), one identity per terminal process, and the pass's two written
// forms, the JSON document of GET /terminals and the Prometheus text of GET /metrics. Pure over
// injected sources, like the lookup; systemTerminalSources (lookup/system_sources.h) gives the
// real ones. Never the command line: it can hold passwords.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/accounts.h"
#include "records/records.h"
#include "util/json_out.h"

namespace tll {

// What the pass asks of the machine. findProcesses answers as MachineView::findProcesses with
// no argument or PID filter; the sources are expected to read the process list and the
// connection table once for the whole pass.
struct TerminalSources {
  std::function<AppConfig()> loadConfig;
  std::function<std::vector<ProcessInfo>(std::string_view processHint)> findProcesses;
  std::function<windowsProcessMeta(std::int64_t pid)> processDetails;
  std::function<Identity(const ProcessInfo& process, const windowsProcessMeta& meta)> identify;
  std::function<std::vector<TCPConn>(std::int64_t pid)> connectionsOf;
};

// One running terminal process and what the machine says about it.
struct TerminalState {
  std::int64_t PID = 0;
  std::string ProcessName;
  std::optional<std::string> Platform;        // mt5 or mt4 by image name; absent for other names
  std::optional<std::string> ExecutablePath;  // absent when the system gave none
  Identity identity;                          // from the terminal's journals
  std::optional<std::string> ServerName;      // from the identity's login line
  std::vector<ProcessConn> Connections;       // established, in the connection table's order
};

// The process names a pass looks for, in order: terminal64.exe, terminal.exe, then every
// process name the accounts file maps (trimmed, lower-cased, each once, blanks dropped), in the
// order of the accounts file's keys.
std::vector<std::string> terminalProcessNames(const AppConfig& config);

// The terminals in order: terminal64.exe processes, then terminal.exe processes, then those of
// the mapped names, ascending PID within each of the three groups; a process found under an
// earlier name is not listed again. The accounts file is read once; every listed process has
// its details, identity and connections asked for once. An empty machine gives an empty list.
std::vector<TerminalState> scanTerminals(const TerminalSources& sources);

// {"terminals":[...]}: one object per terminal, members in this order: pid, process_name,
// platform, executable_path, account, server_name, source, log_file, evidence_line, connected,
// host, port, connections (ProcessConn objects). What is unknown is null; host and port are
// those of the first connection.
JsonOut terminalsDocument(const std::vector<TerminalState>& terminals);

// The Prometheus text of a pass: trading_terminal_connected and trading_terminal_connection_info
// per terminal and connection, trading_live_lookup_terminals, the pass's duration in seconds and
// trading_live_lookup_build_info with `version`. An unknown label value is the empty text.
std::string terminalsMetricsText(const std::vector<TerminalState>& terminals, double passSeconds,
                                 std::string_view version);

}  // namespace tll
