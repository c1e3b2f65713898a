// The choice of discovery route and the making of views of the machine (discovery/machine.h),
// whichever the route: the settings are read once at start-up, and each lookup or pass opens a
// fresh view from them. Nothing here runs a tool or asks the system until a view is asked.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "discovery/machine.h"
#include "util/status.h"

namespace tll {

// How the machine is asked. Native: the system's own API (Windows only), each list read once per
// view. Tools: `tasklist`, PowerShell and `netstat`, each through the command runner.
enum class DiscoveryRoute { native, tools };

// How views of the machine are made, fixed at start-up.
struct DiscoverySettings {
  DiscoveryRoute route = DiscoveryRoute::tools;                     // from DISCOVERY
  std::chrono::milliseconds toolTimeout{std::chrono::seconds(30)};  // each tool run; TOOL_TIMEOUT
};

// Whether this build has the native route.
bool nativeRouteAvailable();

// The route a DISCOVERY setting names: trimmed, letter case ignored; "native" or empty text
// means the platform's default (native where it exists, else tools). A text that names no
// route, or the native route where there is none, fails with what was expected instead ("native
// or tools expected"); the caller names the setting.
Result<DiscoveryRoute> chooseDiscoveryRoute(std::string_view setting, bool nativeAvailable);

// A fresh view for one lookup. On the tool route every findProcesses runs the process listing
// and every connectionsOf the connection table, so each question sees the machine as it is
// then; every tool run has settings.toolTimeout. The native route where this build has none
// gives the tools'.
std::unique_ptr<MachineView> openLookupView(const DiscoverySettings& settings);

// A fresh view for one pass over every terminal: whichever the route, the process list and the
// connection table are read at most once, and every question is answered from that one picture
// of the machine. Otherwise as openLookupView.
std::unique_ptr<MachineView> openPassView(const DiscoverySettings& settings);

}  // namespace tll
