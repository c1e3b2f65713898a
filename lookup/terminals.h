// Every terminal on the machine at once: one pass over one picture of the machine (one process
// list, one connection table), one identity per terminal process, and a record per terminal.
// Over a view of the machine, like the lookup (discovery/route.h opens a real one for each pass;
// tests pass the test kit's fake). The service writes the pass as the JSON document of
// GET /terminals and the Prometheus text of GET /metrics (service/terminals_document.h,
// service/terminals_metrics.h). Never the command line: it can hold passwords.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "discovery/machine.h"
#include "identity/journal_session.h"
#include "lookup/session_time.h"
#include "records/accounts.h"
#include "records/records.h"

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

}  // namespace tll
