// The test kit's one view of the machine (discovery/machine.h), for every test of the lookup and
// the pass: a process list matched by the real rule (processesFromRows), details and
// established connections per PID, and journals written into a scratch folder that each
// process's command line names with a "/datapath:" switch, so that the real journal reading
// identifies it. Its clock runs in a zone the test chooses (by default four hours east of UTC,
// whatever the zone of the machine the tests run on). Records what was asked. The service's own
// profile variables are unset for the life of the object, so that only the fake's journals count.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/machine.h"
#include "discovery/processes.h"
#include "tests/support/scratch.h"

namespace tll::testing {

class FakeMachine : public MachineView {
 public:
  std::vector<ProcessRow> processList;
  std::map<std::int64_t, windowsProcessMeta> details;
  std::map<std::int64_t, std::vector<TCPConn>> connections;
  std::function<std::optional<int>(const CivilTime&)> zone = [](const CivilTime&) {
    return std::optional<int>(240);
  };

  // What was asked, oldest first: "hint|argument filter|PID or -" per findProcesses, and the
  // PID of every processDetails and connectionsOf.
  std::vector<std::string> hintsAsked;
  std::vector<std::int64_t> detailsAsked;
  std::vector<std::int64_t> connectionsAsked;

  std::vector<ProcessInfo> findProcesses(std::string_view processHint,
                                         std::string_view processArgContains,
                                         std::optional<std::int64_t> expectedPID) override {
    hintsAsked.push_back(std::string(processHint) + "|" + std::string(processArgContains) + "|" +
                         (expectedPID ? std::to_string(*expectedPID) : "-"));
    return processesFromRows(processList, processHint, processArgContains, expectedPID);
  }
  windowsProcessMeta processDetails(std::int64_t pid) override {
    detailsAsked.push_back(pid);
    auto found = details.find(pid);
    return found == details.end() ? windowsProcessMeta{} : found->second;
  }
  std::vector<TCPConn> connectionsOf(std::int64_t pid) override {
    connectionsAsked.push_back(pid);
    auto found = connections.find(pid);
    return found == connections.end() ? std::vector<TCPConn>{} : found->second;
  }

  std::optional<int> utcOffsetMinutesAt(const CivilTime& local) override { return zone(local); }

  // How often a PID was asked about in one of the lists above.
  static int count(const std::vector<std::int64_t>& asked, std::int64_t pid) {
    return static_cast<int>(std::count(asked.begin(), asked.end(), pid));
  }

  // Writes a journal file `name` of the process with the given text, in a data folder of its
  // own that its command line names, and returns the file's path.
  std::string journal(std::int64_t pid, std::string_view text,
                      const std::string& name = "20261215.log") {
    const std::string dataFolder = dataFolderOf(pid);
    std::string& commandLine = details[pid].CommandLine;
    const std::string dataSwitch = " /datapath:" + dataFolder;
    if (commandLine.find(dataSwitch) == std::string::npos) commandLine += dataSwitch;
    return writeFile(dataFolder + "/logs/" + name, text);
  }

  // A journal in which the terminal started and then logged into `account`; returns its path.
  std::string logIn(std::int64_t pid, const std::string& account) {
    return journal(pid, std::string(kStartLine) + loginLine(account) + "\n");
  }

  // The login line logIn writes (without its line feed).
  static std::string loginLine(const std::string& account) {
    return "0\t09:00:01.000\tNetwork\t'" + account + "': authorized on Broker-Demo\r";
  }
  static constexpr const char* kStartLine =
      "0\t09:00:00.000\tTerminal\tMetaTrader 5 x64 build 3802 started\r\n";

  // The scratch folder the journals are under.
  const std::string& folder() const { return dir_.path(); }

  // The text with every "$DIR" replaced by that folder, for expected answers that name journals.
  std::string inFolder(std::string text) const {
    for (std::size_t at; (at = text.find("$DIR")) != std::string::npos;) {
      text.replace(at, 4, folder());
    }
    return text;
  }

 private:
  std::string dataFolderOf(std::int64_t pid) const { return dir_ / ("data" + std::to_string(pid)); }

  TempDir dir_;
  ScopedEnv appData_{"APPDATA", std::nullopt};
  ScopedEnv localAppData_{"LOCALAPPDATA", std::nullopt};
};

}  // namespace tll::testing
