/*
 * Binds the lookup and the whole-machine pass to the real machine by filling records of callbacks.
 * Each function opens one view and makes one data-folder index, and its callbacks share them
 * through shared pointers, so both live as long as any callback that holds them.
 */
#include "lookup/system_sources.h"

#include <memory>
#include <utility>

#include "discovery/machine.h"
#include "identity/account_identity.h"
#include "identity/log_discovery.h"

namespace tll {

LookupSources systemLookupSources(std::string accountsFile, DiscoveryRoute route) {
  std::shared_ptr<MachineView> view = openMachineView(route);
  LookupSources s;
  // The accounts file is read whenever this is called, not when the sources are made.
  s.loadConfig = [path = std::move(accountsFile)] { return loadConfig(path); };
  s.findProcesses = [view](std::string_view hint, std::string_view argContains,
                           std::optional<std::int64_t> pid) {
    return view->findProcesses(hint, argContains, pid);
  };
  // The terminal roots' data folders and their origin.txt, listed and read once for all the
  // processes this lookup identifies.
  auto folders = std::make_shared<DataFolderIndex>();
  s.identify = [view, folders](const ProcessInfo& process) {
    return processAccountIdentity(process, view->processDetails(process.PID), *folders);
  };
  s.connectionsOf = [view](std::int64_t pid) { return view->connectionsOf(pid); };
  return s;
}

TerminalSources systemTerminalSources(std::string accountsFile, DiscoveryRoute route) {
  // Reading once per view gives every terminal of the pass the same process list and connection
  // table.
  std::shared_ptr<MachineView> view = openMachineView(route, ViewReads::oncePerView);
  TerminalSources s;
  s.loadConfig = [path = std::move(accountsFile)] { return loadConfig(path); };
  s.findProcesses = [view](std::string_view hint) {
    return view->findProcesses(hint, "", std::nullopt);
  };
  s.processDetails = [view](std::int64_t pid) { return view->processDetails(pid); };
  auto folders = std::make_shared<DataFolderIndex>();
  // The details come from the caller, so this callback, unlike the lookup's, needs no view and
  // does not ask for them again.
  s.identify = [folders](const ProcessInfo& process, const windowsProcessMeta& meta) {
    return processAccountIdentity(process, meta, *folders);
  };
  s.connectionsOf = [view](std::int64_t pid) { return view->connectionsOf(pid); };
  return s;
}

}  // namespace tll
