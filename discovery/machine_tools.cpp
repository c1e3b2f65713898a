#include "discovery/connections.h"
#include "discovery/machine.h"
#include "discovery/process_query.h"
#include "discovery/processes.h"
#include "util/text.h"

namespace tll {
namespace {

class ToolMachineView final : public MachineView {
 public:
  explicit ToolMachineView(ViewReads reads) : reads_(reads) {}

  std::vector<ProcessInfo> findProcesses(std::string_view processHint,
                                         std::string_view processArgContains,
                                         std::optional<std::int64_t> expectedPID) override {
    if (reads_ == ViewReads::perQuestion) {
      return tll::findProcesses(processHint, processArgContains, expectedPID);
    }
    if (trimSpace(processHint).empty()) return {};
    if (!processTable_) processTable_ = runProcessListing();
    return processesFromTable(*processTable_, processHint, processArgContains, expectedPID);
  }
  windowsProcessMeta processDetails(std::int64_t pid) override {
    return windowsProcessDetails(pid);
  }
  std::vector<TCPConn> connectionsOf(std::int64_t pid) override {
    if (reads_ == ViewReads::perQuestion) return tcpConnectionsForPID(pid);
    if (!connectionTable_) connectionTable_ = runConnectionTable();
    return connectionsFromTable(*connectionTable_, pid);
  }

 private:
  ViewReads reads_;
  std::optional<std::string> processTable_;
  std::optional<std::string> connectionTable_;
};

}  // namespace

std::unique_ptr<MachineView> openToolMachineView(ViewReads reads) {
  return std::make_unique<ToolMachineView>(reads);
}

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

std::unique_ptr<MachineView> openMachineView(DiscoveryRoute route, ViewReads reads) {
  if (route == DiscoveryRoute::native && nativeRouteAvailable()) return openNativeMachineView();
  return openToolMachineView(reads);
}

}  // namespace tll
