#include "discovery/machine_routes.h"

namespace tll {

// The native route asks the Windows API; elsewhere the tools' route is the only one.
const NativeViewOpener nativeMachineView = nullptr;

}  // namespace tll
