// The JSON document of GET /terminals: a pass over every terminal (lookup/terminals.h), one
// object per terminal. Pure: records in, document out.
#pragma once

#include <vector>

#include "lookup/terminals.h"
#include "util/json_out.h"
#include "watch/probe.h"

namespace tll {

// {"terminals":[...]}: one object per terminal in the pass's order, members in this order: pid,
// process_name, platform, executable_path, account, server_name, source, log_file,
// evidence_line, access_point, ping_ms, logged_in_at, disconnected_at, terminal_build,
// server_build, broker, server_rtt_ms, server_rtt_min_ms, server_rtt_at, server_reachable,
// connected, host, port, connections (ProcessConn objects). What is unknown is null; host and
// port are those of the first connection; ping_ms and the builds are numbers, the two times
// RFC 3339 text (rfc3339Text). The round trip's members are those of the probe of the
// terminal's host and port in `probes` (milliseconds, the median and the minimum, null when no
// try answered; the time the measurement began; whether a try answered), all null without one.
JsonOut terminalsDocument(const std::vector<TerminalState>& terminals,
                          const ServerProbes& probes = {});

}  // namespace tll
