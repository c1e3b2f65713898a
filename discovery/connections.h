// Established TCP connections of a process, from the connection table (`netstat -ano -p tcp`),
// without repeats and optionally narrowed by an account entry's allowed hosts and ports.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "discovery/machine.h"
#include "records/accounts.h"
#include "records/records.h"
#include "util/status.h"

namespace tll {

// The connections of each process in the given order, each tagged with its process, as the
// view gives them for its PID; with an entry, only the connections it admits remain.
std::vector<ProcessConn> collectProcessConnections(const std::vector<ProcessInfo>& processes,
                                                   const AccountEntry* accountEntry,
                                                   MachineView& machine);

// The established connections of one process (runs the tool, within `timeLimit`). The tool's
// table is the only source on every platform, so this is tcpConnectionsForPIDWindows.
std::vector<TCPConn> tcpConnectionsForPID(std::int64_t pid, std::chrono::milliseconds timeLimit);
std::vector<TCPConn> tcpConnectionsForPIDWindows(std::int64_t pid,
                                                 std::chrono::milliseconds timeLimit);

// The connection table's text (`netstat -ano -p tcp`); empty when the tool cannot be run or
// does not end within `timeLimit`.
std::string runConnectionTable(std::chrono::milliseconds timeLimit);

// The longest table line read, in bytes before its line feed (a carriage return counts). A
// longer line ends the reading there; what was found before it is kept.
inline constexpr std::size_t kMaxTableLineBytes = 65535;

// The established connections of pid in the table's text, without repeats, in table order. A
// line counts when, trimmed, it begins with "TCP" and has at least five white-space separated
// fields: protocol, local address, remote address, state (ESTABLISHED in any letter case) and
// the PID written exactly as pid prints (0812 is not 812).
std::vector<TCPConn> connectionsFromTable(std::string_view table, std::int64_t pid);

// The table read once for many PIDs: connectionsOf(pid) is connectionsFromTable(table, pid)
// without reading the table again (a pass over every terminal asks once per terminal).
class ConnectionTable {
 public:
  explicit ConnectionTable(std::string_view table);
  std::vector<TCPConn> connectionsOf(std::int64_t pid) const;

 private:
  std::unordered_map<std::string, std::vector<TCPConn>> byPidText_;  // under the PID as written
};

struct HostPort {
  std::string host;
  std::int64_t port = 0;
};
// Splits a trimmed "host:port" at its last colon, or "[host]:port" at the first "]:". The port is
// a signed decimal 64-bit integer, not checked against the TCP range. Failures: "cannot parse
// host/port from \"...\"" when there is no colon, "parsing \"...\": invalid syntax" or
// "...: value out of range" for the port; the texts in double quotes, with their quotes,
// backslashes and unprintable characters written as backslash escapes.
Result<HostPort> splitHostPort(std::string_view value);

// The connections without repeats of host and port (State aside); the first of each stays.
std::vector<TCPConn> uniqueConnections(const std::vector<TCPConn>& conns);

// The connections whose port is among the entry's allowed ports and whose host is among its
// allowed hosts (trimmed, blanks dropped; exact, case-sensitive); an empty list allows all.
std::vector<TCPConn> filterConnections(const std::vector<TCPConn>& conns,
                                       const AccountEntry& entry);

}  // namespace tll
