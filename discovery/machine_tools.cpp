#include "discovery/connections.h"
#include "discovery/machine.h"
#include "discovery/process_query.h"
#include "discovery/processes.h"
#include "util/text.h"

namespace tll {
namespace {

class ToolMachineView final : public MachineView {
 public:
  std::vector<ProcessInfo> findProcesses(std::string_view processHint,
                                         std::string_view processArgContains,
                                         std::optional<std::int64_t> expectedPID) override {
    return tll::findProcesses(processHint, processArgContains, expectedPID);
  }
  windowsProcessMeta processDetails(std::int64_t pid) override {
    return windowsProcessDetails(pid);
  }
  std::vector<TCPConn> connectionsOf(std::int64_t pid) override {
    return tcpConnectionsForPID(pid);
  }
};

}  // namespace

std::unique_ptr<MachineView> openToolMachineView() { return std::make_unique<ToolMachineView>(); }

RouteChoice chooseDiscoveryRoute(std::string_view setting, bool nativeAvailable) {
  const std::string name = toLower(trimSpace(setting));
  RouteChoice choice;
  if (name == "tools") return choice;
  if (name.empty()) {
    if (nativeAvailable) choice.route = DiscoveryRoute::native;
    return choice;
  }
  if (name != "native") {
    choice.error =
        "invalid DISCOVERY \"" + std::string(trimSpace(setting)) + "\": native or tools expected";
  } else if (!nativeAvailable) {
    choice.error = "invalid DISCOVERY \"native\": this build has only the tools route";
  } else {
    choice.route = DiscoveryRoute::native;
  }
  return choice;
}

std::unique_ptr<MachineView> openMachineView(DiscoveryRoute route) {
  if (route == DiscoveryRoute::native && nativeRouteAvailable()) return openNativeMachineView();
  return openToolMachineView();
}

}  // namespace tll
