// Timed TCP handshakes: the platform part of the round trip's measurement. Each try connects to
// a literal address (never a name: nothing is looked up), in the address family the address
// names, and closes at once with nothing sent. The servers' tries run at the same time, without
// blocking, multiplexed on one wait (poll on POSIX, select on Windows), so that a round costs the
// slowest server's tries, not their sum. OS errors stay in here: a try that fails is a failure,
// whatever the reason.
#pragma once

#include <chrono>
#include <stop_token>
#include <vector>

#include "watch/changes.h"
#include "watch/probe.h"

namespace tll {

// `tries` handshakes with each server, one after the other per server, each within `limit`:
// the tries of each server in the servers' order, a failed one as nothing. A failure that the
// next try would meet at once too (an address this machine has no route or no family for) ends
// the server's tries. Returns soon after `stop` is requested, with the tries not made as failed.
std::vector<std::vector<ProbeTry>> probeServers(const std::vector<ServerAddress>& servers,
                                                int tries, std::chrono::milliseconds limit,
                                                std::stop_token stop);

}  // namespace tll
