/*
 * Turns a route setting into a route and opens machine views for it; lookups and passes share one
 * helper and differ only in how often the tools are read.
 */
#include "discovery/route.h"

#include "discovery/machine_routes.h"
#include "util/text.h"

namespace tll {
namespace {

std::unique_ptr<MachineView> openView(const DiscoverySettings& settings, ToolReads reads) {
  // The pointer is null in a build without the native route, so it is tested before the call.
  if (settings.route == DiscoveryRoute::native && nativeMachineView != nullptr) {
    return nativeMachineView();
  }
  return openToolMachineView(reads, settings.toolTimeout);
}

}  // namespace

bool nativeRouteAvailable() { return nativeMachineView != nullptr; }

Result<DiscoveryRoute> chooseDiscoveryRoute(std::string_view setting, bool nativeAvailable) {
  const std::string name = toLower(trimSpace(setting));
  if (name == "tools") return DiscoveryRoute::tools;
  if (name.empty()) return nativeAvailable ? DiscoveryRoute::native : DiscoveryRoute::tools;
  // Unknown names are refused before availability is considered, so they get the same message in
  // every build.
  if (name != "native") return Status::Error("native or tools expected");
  if (!nativeAvailable) return Status::Error("this build has only the tools route");
  return DiscoveryRoute::native;
}

std::unique_ptr<MachineView> openLookupView(const DiscoverySettings& settings) {
  return openView(settings, ToolReads::perQuestion);
}

std::unique_ptr<MachineView> openPassView(const DiscoverySettings& settings) {
  return openView(settings, ToolReads::oncePerView);
}

}  // namespace tll
