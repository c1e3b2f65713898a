// The tool route: the machine asked through `tasklist`, PowerShell and `netstat`, each run with
// the view's time limit.
#include "discovery/connections.h"
#include "discovery/machine_routes.h"
#include "discovery/process_query.h"
#include "discovery/processes.h"
#include "util/text.h"

namespace tll {
namespace {

// Answers from fresh runs or from kept results, as reads_ says. With oncePerView the first
// question that needs a list runs its tool, and processTable_ or connectionTable_ holds the result
// for the later questions of this view.
class ToolMachineView final : public MachineView {
 public:
  ToolMachineView(ToolReads reads, std::chrono::milliseconds toolTimeout)
      : reads_(reads), toolTimeout_(toolTimeout) {}

  std::vector<ProcessInfo> findProcesses(std::string_view processHint,
                                         std::string_view processArgContains,
                                         std::optional<std::int64_t> expectedPID) override {
    if (reads_ == ToolReads::perQuestion) {
      return tll::findProcesses(processHint, processArgContains, expectedPID, toolTimeout_);
    }
    // A blank hint returns before the tool is run and leaves what listsRead reports unchanged.
    if (trimSpace(processHint).empty()) return {};
    // The optional also holds an empty text, so a failed run is kept and not tried again.
    if (!processTable_) processTable_ = runProcessListing(toolTimeout_);
    return processesFromTable(*processTable_, processHint, processArgContains, expectedPID);
  }
  windowsProcessMeta processDetails(std::int64_t pid) override {
    return windowsProcessDetails(pid, toolTimeout_);
  }
  std::vector<TCPConn> connectionsOf(std::int64_t pid) override {
    if (reads_ == ToolReads::perQuestion) return tcpConnectionsForPID(pid, toolTimeout_);
    if (!connectionTable_) {
      const std::string table = runConnectionTable(toolTimeout_);
      // Noted here because only the ConnectionTable is kept, not the text that shows whether the
      // run failed.
      connectionTableFailed_ = table.empty();
      connectionTable_.emplace(table);
    }
    return connectionTable_->connectionsOf(pid);
  }
  // A listing or a table is never empty on a running system: empty text is a failed run.
  ListsRead listsRead() const override {
    // With perQuestion neither member is filled, so both lists count as read whatever the tools
    // gave.
    return {!processTable_ || !processTable_->empty(), !connectionTableFailed_};
  }

 private:
  ToolReads reads_;
  std::chrono::milliseconds toolTimeout_;
  std::optional<std::string> processTable_;
  std::optional<ConnectionTable> connectionTable_;
  bool connectionTableFailed_ = false;
};

}  // namespace

std::unique_ptr<MachineView> openToolMachineView(ToolReads reads,
                                                 std::chrono::milliseconds toolTimeout) {
  return std::make_unique<ToolMachineView>(reads, toolTimeout);
}

}  // namespace tll
