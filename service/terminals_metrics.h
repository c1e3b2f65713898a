// The Prometheus text of GET /metrics: a pass over every terminal (lookup/terminals.h) as
// metric families, and the service's own facts of that pass. Pure: records in, text out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lookup/terminals.h"
#include "watch/probe.h"

namespace tll {

// trading_terminal_connected and trading_terminal_connection_info per terminal and connection;
// the session's facts where the journal tells them: trading_terminal_ping_seconds,
// trading_terminal_login_timestamp_seconds, trading_terminal_disconnected for every terminal
// with an account (1 when the journal's last word on the session is a disconnection) and
// trading_terminal_build_info (when it tells either build); then trading_live_lookup_terminals,
// the pass's duration in seconds and trading_live_lookup_build_info with `version`. Every
// family has its HELP and TYPE lines, with samples or without; the samples follow the
// terminals' order. An unknown label value is the empty text. With `probes`, the round trip to
// each terminal's trading server follows the build info: trading_terminal_server_rtt_seconds
// (the median, where a try answered) and trading_terminal_server_reachable (1 or 0), labelled
// with the terminal's pid and account and the server's host and port; without, neither family.
std::string terminalsMetricsText(const std::vector<TerminalState>& terminals, double passSeconds,
                                 std::string_view version,
                                 const std::optional<ServerProbes>& probes = std::nullopt);

}  // namespace tll
