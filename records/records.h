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

// What the system says one process was started with; empty fields where it says nothing usable.
struct windowsProcessMeta {
  std::string CommandLine;
  std::string ExecutablePath;
  // The process's own profile folders, from its environment, where the route can read them.
  std::string AppData{};
  std::string LocalAppData{};
};

// Why the requested account was not confirmed among the found processes. The sentence a person
// reads is written with the lookup's answer, by the service; this carries the reason and its data.
struct AccountError {
  std::string Reason;  // account_not_active or account_unverified
  std::optional<std::vector<std::string>> ActiveAccounts;  // absent for account_unverified
};

// The processes logged into a requested account, with what was read of every process.
struct AccountSelection {
  std::vector<ProcessInfo> selected;
  std::vector<Identity> identities;   // one per given process, in the given order
  std::optional<AccountError> error;  // when set, `selected` is empty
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
