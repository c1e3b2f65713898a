/*
 * Finds processes by name without repeating a PID, and picks the connection that stands for the
 * trading server.
 */
#include "lookup/machine_steps.h"

#include <optional>

namespace tll {

std::vector<ProcessInfo> processesByNames(MachineView& machine,
                                          const std::vector<std::string>& names,
                                          std::set<std::int64_t>& taken) {
  std::vector<ProcessInfo> found;
  for (const std::string& name : names) {
    for (ProcessInfo& p : machine.findProcesses(name, "", std::nullopt)) {
      if (taken.insert(p.PID).second) found.push_back(std::move(p));
    }
  }
  return found;
}

// The pointer leads into the caller's vector, so it is valid only while that vector lives
// unchanged.
const ProcessConn* tradingServer(const std::vector<ProcessConn>& connections) {
  return connections.empty() ? nullptr : &connections.front();
}

}  // namespace tll
