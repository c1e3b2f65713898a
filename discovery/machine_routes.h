// The views of the two routes, for the factory in discovery/route.cpp and nothing else: the tool
// route (discovery/machine_tools.cpp) and, where this build has one, the native route
// (discovery/machine_windows.cpp).
#pragma once

#include <chrono>
#include <memory>

#include "discovery/machine.h"

namespace tll {

// How often a tool view runs the process listing and the connection table. perQuestion: once
// per findProcesses and once per connectionsOf, as a lookup does. oncePerView: each at most
// once, every question answered from that one reading, as a pass does.
enum class ToolReads { perQuestion, oncePerView };

std::unique_ptr<MachineView> openToolMachineView(ToolReads reads,
                                                 std::chrono::milliseconds toolTimeout);

// This build's native route: the function that opens its view (which reads each list once per
// view), or null where the build has none.
using NativeViewOpener = std::unique_ptr<MachineView> (*)();
extern const NativeViewOpener nativeMachineView;

}  // namespace tll
