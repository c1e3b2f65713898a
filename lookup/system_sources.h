// The sources of a lookup and of a pass over every terminal on the machine they run on: the
// accounts file, and for every one a fresh view of the machine (discovery/machine.h) and a fresh
// index of the terminals' data folders (identity/log_discovery.h).
#pragma once

#include <string>

#include "discovery/machine.h"
#include "lookup/live_lookup.h"
#include "lookup/terminals.h"

namespace tll {

// Sources for one lookup: the accounts file at `accountsFile`, and processes, their details and
// connections from one view of the machine by `route`, which lives as long as the sources.
LookupSources systemLookupSources(std::string accountsFile, DiscoveryRoute route);

// Sources for one pass: the same, from a view that reads the process list and the connection
// table once for the whole pass, whichever the route.
TerminalSources systemTerminalSources(std::string accountsFile, DiscoveryRoute route);

}  // namespace tll
