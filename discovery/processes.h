// Finds running processes by image name through the process listing (`tasklist /FO CSV /NH`).
// The reading of the listing is pure (processesFromTable); findProcesses adds the tool run.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace tll {

// Runs the process listing once (within `timeLimit`) and returns the matching processes in
// ascending PID order, one per PID. A blank hint returns an empty list without running the tool.
std::vector<ProcessInfo> findProcesses(std::string_view processHint,
                                       std::string_view processArgContains,
                                       std::optional<std::int64_t> expectedPID,
                                       std::chrono::milliseconds timeLimit);

// The process listing's text (`tasklist /FO CSV /NH`); empty when the tool cannot be run or
// does not end within `timeLimit`.
std::string runProcessListing(std::chrono::milliseconds timeLimit);

// The same selection over the listing's text.
std::vector<ProcessInfo> processesFromTable(std::string_view table, std::string_view processHint,
                                            std::string_view processArgContains,
                                            std::optional<std::int64_t> expectedPID);

// One running process as a listing names it.
struct ProcessRow {
  std::int64_t PID = 0;
  std::string Name;  // image name, e.g. terminal64.exe
};

// The same selection over rows that are already read (the native route's process list).
std::vector<ProcessInfo> processesFromRows(const std::vector<ProcessRow>& rows,
                                           std::string_view processHint,
                                           std::string_view processArgContains,
                                           std::optional<std::int64_t> expectedPID);

// The matching rule. `hint` and `argHint` are compared as given (callers pass them trimmed and
// lower-cased); commandName and args are trimmed and lower-cased here.
bool processMatchesHint(std::string_view commandName, std::string_view args, std::string_view hint,
                        std::string_view argHint);

}  // namespace tll
