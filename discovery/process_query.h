// The tool route's question about one process: what it was started with, asked of PowerShell
// (the CIM class Win32_Process). The reading of the reply is pure (parseProcessDetails).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/records.h"

namespace tll {

// The PowerShell script that asks the CIM class Win32_Process for one process's command line
// and executable path, as JSON.
std::string processQueryScript(std::int64_t pid);

// Reads the query's standard output: one JSON object, else the first object of a JSON array,
// else empty details. Member names match exactly or, when no member has the exact name,
// without regard to letter case (the later of equal names wins); null leaves a field empty;
// a member of another type than string or null makes that reading fail.
windowsProcessMeta parseProcessDetails(std::string_view output);

// Runs the query for pid with `powershell -NoProfile -Command <script>` and parses its
// standard output. Empty details when the tool is missing, fails or does not end within
// `timeLimit`, or the process is gone.
windowsProcessMeta windowsProcessDetails(std::int64_t pid, std::chrono::milliseconds timeLimit);

}  // namespace tll
