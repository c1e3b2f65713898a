// The steps the lookup (lookup/live_lookup.h) and the pass over every terminal
// (lookup/terminals.h) both take over one view of the machine, written once: finding processes
// by names, the connections of processes, and which connection is the trading server's.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "discovery/machine.h"
#include "records/accounts.h"
#include "records/records.h"

namespace tll {

// The processes the names find (MachineView::findProcesses with no argument or PID filter),
// name by name in the order given, each in the view's order. A PID already in `taken` is left
// out, so a process found under an earlier name is not found again; every PID returned is
// added to `taken`.
std::vector<ProcessInfo> processesByNames(MachineView& machine,
                                          const std::vector<std::string>& names,
                                          std::set<std::int64_t>& taken);

// The established connections of each process in the given order, each tagged with its
// process; with an entry, only the connections it admits remain (collectProcessConnections).
std::vector<ProcessConn> connectionsOfProcesses(MachineView& machine,
                                                const std::vector<ProcessInfo>& processes,
                                                const AccountEntry* entry);

// The trading server among a terminal's established connections: the first of them. Null for
// an empty list.
const ProcessConn* tradingServer(const std::vector<ProcessConn>& connections);

}  // namespace tll
