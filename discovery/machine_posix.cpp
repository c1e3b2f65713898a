#include "discovery/machine.h"

namespace tll {

// The native route asks the Windows API; elsewhere the tools' route is the only one.
bool nativeRouteAvailable() { return false; }

std::unique_ptr<MachineView> openNativeMachineView() { return openToolMachineView(); }

}  // namespace tll
