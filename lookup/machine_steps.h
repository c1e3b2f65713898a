// The steps the lookup (lookup/live_lookup.h) and the pass over every terminal
// (lookup/terminals.h) both take over one view of the machine, written once: finding processes
// by names, and which connection is the trading server's. The connections of processes are
// discovery's collectProcessConnections, over the same view.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "discovery/machine.h"
#include "records/records.h"

namespace tll {

// The processes the names find (MachineView::findProcesses with no argument or PID filter),
// name by name in the order given, each in the view's order. A PID already in `taken` is left
// out, so a process found under an earlier name is not found again; every PID returned is
// added to `taken`.
std::vector<ProcessInfo> processesByNames(MachineView& machine,
                                          const std::vector<std::string>& names,
                                          std::set<std::int64_t>& taken);

// The trading server among a terminal's established connections: the first of them. Null for
// an empty list.
const ProcessConn* tradingServer(const std::vector<ProcessConn>& connections);

}  // namespace tll
