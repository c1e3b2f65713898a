// Every terminal on the machine at once: one pass over one picture of the machine (one process
// list, one connection table), one identity per terminal process, and the pass's two written
// forms, the JSON document of GET /terminals and the Prometheus text of GET /metrics. Over a
// view of the machine, like the lookup (discovery/route.h opens a real one for each pass; tests
// pass the test kit's fake). Never the command line: it can hold passwords.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/machine.h"
#include "identity/journal_session.h"
#include "lookup/session_time.h"
#include "records/accounts.h"
#include "records/records.h"
#include "util/json_out.h"

namespace tll {

// One running terminal process and what the machine says about it.
struct TerminalState {
  std::int64_t PID = 0;
  std::string ProcessName;
  std::optional<std::string> Platform;        // mt5 or mt4 by image name; absent for other names
  std::optional<std::string> ExecutablePath;  // absent when the system gave none
  Identity identity;                          // from the terminal's journals
  std::optional<std::string> ServerName;      // from the identity's login line
  JournalSession session;                     // what the journal says of that login's session
  // The session's login and disconnection with the machine's UTC offset at each; absent where
  // the journal tells no such time or the offset cannot be told.
  std::optional<ZonedTime> loggedInAt;
  std::optional<ZonedTime> disconnectedAt;
  std::vector<ProcessConn> Connections;  // established, in the connection table's order
};

// The process names a pass looks for, in order: terminal64.exe, terminal.exe, then every
// process name the accounts file maps (trimmed, lower-cased, each once, blanks dropped), in the
// order of the accounts file's keys.
std::vector<std::string> terminalProcessNames(const AppConfig& config);

// The terminals in order: terminal64.exe processes, then terminal.exe processes, then those of
// the mapped names, ascending PID within each of the three groups; a process found under an
// earlier name is not listed again. `config` is the accounts file as read once for this pass;
// every listed process has its details, identity and session (from its journals, through one
// data-folder index for the pass) and connections asked for once. The view should read the process
// list and the connection table once for the whole pass (openPassView). An empty machine gives an
// empty list.
std::vector<TerminalState> scanTerminals(MachineView& machine, const AppConfig& config);

// {"terminals":[...]}: one object per terminal, members in this order: pid, process_name,
// platform, executable_path, account, server_name, source, log_file, evidence_line,
// access_point, ping_ms, logged_in_at, disconnected_at, terminal_build, server_build, broker,
// connected, host, port, connections (ProcessConn objects). What is unknown is null; host and
// port are those of the first connection; ping_ms and the builds are numbers, the two times
// RFC 3339 text (rfc3339Text).
JsonOut terminalsDocument(const std::vector<TerminalState>& terminals);

// The Prometheus text of a pass: trading_terminal_connected and trading_terminal_connection_info
// per terminal and connection; the session's facts where the journal tells them:
// trading_terminal_ping_seconds, trading_terminal_login_timestamp_seconds,
// trading_terminal_build_info (when it tells either build), and trading_terminal_disconnected
// for every terminal with an account (1 when the journal's last word on the session is a
// disconnection); then trading_live_lookup_terminals, the pass's duration in seconds and
// trading_live_lookup_build_info with `version`. An unknown label value is the empty text.
std::string terminalsMetricsText(const std::vector<TerminalState>& terminals, double passSeconds,
                                 std::string_view version);

}  // namespace tll
