// The JSON document of GET /terminals: a pass over every terminal (lookup/terminals.h), one
// object per terminal. Pure: records in, document out.
#pragma once

#include <vector>

#include "lookup/terminals.h"
#include "util/json_out.h"

namespace tll {

// {"terminals":[...]}: one object per terminal in the pass's order, members in this order: pid,
// process_name, platform, executable_path, account, server_name, source, log_file,
// evidence_line, access_point, ping_ms, logged_in_at, disconnected_at, terminal_build,
// server_build, broker, connected, host, port, connections (ProcessConn objects). What is
// unknown is null; host and port are those of the first connection; ping_ms and the builds are
// numbers, the two times RFC 3339 text (rfc3339Text).
JsonOut terminalsDocument(const std::vector<TerminalState>& terminals);

}  // namespace tll
