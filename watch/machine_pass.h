// The watcher's pass over the machine: the pass behind GET /terminals, read into what the change
// detection compares, with the time its events carry. No thread and no clock of its own: the
// caller opens the view and says when the pass began.
#pragma once

#include <chrono>
#include <string>

#include "discovery/machine.h"
#include "records/accounts.h"
#include "watch/changes.h"

namespace tll {

// scanTerminals over the view, as a WatchedPass. A process list the view could not read makes
// the whole pass unknown (processesRead false); a connection table it could not read makes every
// terminal's connections unknown. The pass's time is `at` on the machine's wall clock
// (eventTimeText).
WatchedPass readWatchedPass(MachineView& machine, const AppConfig& config,
                            std::chrono::system_clock::time_point at);

// `at` as RFC 3339 with milliseconds and the UTC offset the machine's clock has then
// ("2026-12-15T09:15:02.114+04:00"); in UTC ("+00:00") when the view cannot tell the offset.
std::string eventTimeText(MachineView& machine, std::chrono::system_clock::time_point at);

}  // namespace tll
