// Where the stop signals are taken. The program holds them back in every thread it starts
// (agent/stop_signals.h); the server's I/O threads alone take them, so that Boost.Asio's
// signal_set turns one into a stop with no thread of its own and no worker's system call is
// cut short by one. Nothing to do on Windows, where the console's events come to a handler.
#pragma once

#include <vector>

namespace tll {

// Lets the calling thread take `signals` (take) or holds them back in it again (!take).
void takeSignalsHere(const std::vector<int>& signals, bool take);

}  // namespace tll
