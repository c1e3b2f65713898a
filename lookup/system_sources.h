// The lookup's sources on the machine it runs on: the accounts file, and a fresh view of the
// machine (discovery/machine.h) for every lookup.
#pragma once

#include <string>

#include "discovery/machine.h"
#include "lookup/live_lookup.h"

namespace tll {

// Sources for one lookup: the accounts file at `accountsFile`, and processes, their details and
// connections from one view of the machine by `route`, which lives as long as the sources.
LookupSources systemLookupSources(std::string accountsFile, DiscoveryRoute route);

}  // namespace tll
