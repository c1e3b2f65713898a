// The lookup's sources on the machine it runs on: the accounts file, and for every lookup a fresh
// view of the machine (discovery/machine.h) and a fresh index of the terminals' data folders
// (identity/log_discovery.h).
#pragma once

#include <string>

#include "discovery/machine.h"
#include "lookup/live_lookup.h"

namespace tll {

// Sources for one lookup: the accounts file at `accountsFile`, and processes, their details and
// connections from one view of the machine by `route`, which lives as long as the sources.
LookupSources systemLookupSources(std::string accountsFile, DiscoveryRoute route);

}  // namespace tll
