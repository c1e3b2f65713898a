#include "discovery/route.h"

#include "discovery/machine_routes.h"
#include "util/text.h"

namespace tll {
namespace {

std::unique_ptr<MachineView> openView(const DiscoverySettings& settings, ToolReads reads) {
  if (settings.route == DiscoveryRoute::native && nativeMachineView != nullptr) {
    return nativeMachineView();
  }
  return openToolMachineView(reads, settings.toolTimeout);
}

}  // namespace

bool nativeRouteAvailable() { return nativeMachineView != nullptr; }

RouteChoice chooseDiscoveryRoute(std::string_view setting, bool nativeAvailable) {
  const std::string name = toLower(trimSpace(setting));
  RouteChoice choice;
  if (name == "tools") return choice;
  if (name.empty()) {
    if (nativeAvailable) choice.route = DiscoveryRoute::native;
    return choice;
  }
  if (name != "native") {
    choice.error = "native or tools expected";
  } else if (!nativeAvailable) {
    choice.error = "this build has only the tools route";
  } else {
    choice.route = DiscoveryRoute::native;
  }
  return choice;
}

std::unique_ptr<MachineView> openLookupView(const DiscoverySettings& settings) {
  return openView(settings, ToolReads::perQuestion);
}

std::unique_ptr<MachineView> openPassView(const DiscoverySettings& settings) {
  return openView(settings, ToolReads::oncePerView);
}

}  // namespace tll
