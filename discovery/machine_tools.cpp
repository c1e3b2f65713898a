#include "discovery/machine.h"

#include "discovery/connections.h"
#include "discovery/process_query.h"
#include "discovery/processes.h"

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

}  // namespace tll
