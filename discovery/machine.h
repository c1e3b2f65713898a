// One lookup's view of the machine: which terminal processes run, what each was started with,
// and its established TCP connections. Each discovery route answers the same three questions
// in a file of its own; the choice is made once, at start-up, and nothing above this seam asks
// which route is in force.
//
// A view belongs to one lookup and one thread. A route may read the system once and answer
// every question of that lookup from what it read; nothing outlives the view.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace tll {

class MachineView {
 public:
  virtual ~MachineView() = default;

  // The processes that match the hint (processMatchesHint), in ascending PID order, one per
  // PID. A blank hint matches nothing.
  virtual std::vector<ProcessInfo> findProcesses(std::string_view processHint,
                                                 std::string_view processArgContains,
                                                 std::optional<std::int64_t> expectedPID) = 0;

  // What the process was started with; empty details when the system says nothing usable
  // (the process is gone, or may not be read).
  virtual windowsProcessMeta processDetails(std::int64_t pid) = 0;

  // The process's established connections in table order, without repeats of host and port.
  virtual std::vector<TCPConn> connectionsOf(std::int64_t pid) = 0;
};

// How the machine is asked. Native: the system's own API (Windows only), each list read once per
// lookup. Tools: `tasklist` once per hint, PowerShell once per process, `netstat` once per
// process, each through the command runner.
enum class DiscoveryRoute { native, tools };

// Whether this build has the native route.
bool nativeRouteAvailable();

// The route a DISCOVERY setting names: trimmed, letter case ignored; "native" or empty text
// means the platform's default (native where it exists, else tools). A text that names no
// route, or the native route where there is none, gives an error sentence instead.
struct RouteChoice {
  DiscoveryRoute route = DiscoveryRoute::tools;
  std::optional<std::string> error;
};
RouteChoice chooseDiscoveryRoute(std::string_view setting, bool nativeAvailable);

// How often a view on the tool route runs the process listing and the connection table.
// perQuestion: once per findProcesses and once per connectionsOf, as a lookup does. oncePerView:
// each at most once, every question answered from that one reading, so that a pass over every
// terminal sees one picture of the machine. The native route always reads each list once.
enum class ViewReads { perQuestion, oncePerView };

// A fresh view for one lookup or pass. The native route where this build has none gives the
// tools'.
std::unique_ptr<MachineView> openMachineView(DiscoveryRoute route,
                                             ViewReads reads = ViewReads::perQuestion);
std::unique_ptr<MachineView> openToolMachineView(ViewReads reads = ViewReads::perQuestion);
std::unique_ptr<MachineView> openNativeMachineView();  // Windows builds only

}  // namespace tll
