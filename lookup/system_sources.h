// The lookup's sources on the machine it runs on: the accounts file, and a fresh view of the
// machine (discovery/machine.h) for every lookup.
#pragma once

#include <string>

#include "lookup/live_lookup.h"

namespace tll {

// Sources for one lookup: the accounts file at `accountsFile`, and processes, their details and
// connections from one machine view that lives as long as the returned sources.
LookupSources systemLookupSources(std::string accountsFile);

}  // namespace tll
