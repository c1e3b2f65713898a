// The records that travel between the lookup flow, discovery and log identity. Plain values;
// only ProcessConn and Identity reach the wire, through toJson.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json_out.h"

namespace tll {

// One running process that matched a process hint.
struct ProcessInfo {
  std::int64_t PID = 0;
  std::string Name;  // image name as the process listing gives it
  std::string Args;  // the text argument filters are matched against
};

// One established TCP connection of one process.
struct TCPConn {
  std::string Host;  // remote address without the port, IPv6 without brackets
  std::int64_t Port = 0;
  std::string State;  // upper case; always ESTABLISHED here
};

// A TCPConn tagged with the process that owns it.
struct ProcessConn {
  std::int64_t PID = 0;
  std::string ProcessName;
  std::string Host;
  std::int64_t Port = 0;
  std::string State;
};

// What a terminal's log files say about one process.
struct Identity {
  std::int64_t PID = 0;
  std::string ProcessName;
  std::optional<std::string> ActiveAccount;
  std::optional<std::string> LogFile;
  std::optional<std::string> EvidenceLine;
  std::optional<std::string> Source;  // after_last_start or latest_login_fallback
};

// Why the requested account was not confirmed among the found processes.
struct AccountError {
  std::string Reason;  // account_not_active or account_unverified
  std::string Message;
  std::optional<std::vector<std::string>> ActiveAccounts;  // absent for account_unverified
};

// One login line found in one terminal log file.
struct logEvent {
  std::string account;
  std::string line;
  std::int64_t lineIndex = 0;
  std::string logFile;
  std::string source;
};

// One log file found while listing log directories.
struct logCandidate {
  std::string path;
  std::int64_t modUnix = 0;
};

// {"pid","process_name","host","port","state"} in that order.
JsonOut toJson(const ProcessConn& c);
// {"pid","process_name","active_account","log_file","evidence_line"[,"source"]}: the optional
// texts are null when absent; "source" is left out when absent.
JsonOut toJson(const Identity& id);

template <typename T>
JsonOut toJsonList(const std::vector<T>& items) {
  std::vector<JsonOut> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(toJson(item));
  return JsonOut::array(std::move(out));
}

}  // namespace tll
