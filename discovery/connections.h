// Established TCP connections of a process, from the connection table (`netstat -ano -p tcp`),
// without repeats and optionally narrowed by an account entry's allowed hosts and ports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lookup/accounts.h"
#include "lookup/records.h"

namespace tll {

// Runs the connection table once per process, in the given order; with an entry, only the
// connections it admits remain.
std::vector<ProcessConn> collectProcessConnections(const std::vector<ProcessInfo>& processes,
                                                   const AccountEntry* accountEntry);

// The established connections of one process (runs the tool).
std::vector<TCPConn> tcpConnectionsForPID(std::int64_t pid);

// The established connections of pid in the table's text, without repeats.
std::vector<TCPConn> connectionsFromTable(std::string_view table, std::int64_t pid);

struct HostPort {
  std::string host;
  std::int64_t port = 0;
  std::optional<std::string> error;  // set on failure; host is then empty and port 0
};
HostPort splitHostPort(std::string_view value);

std::vector<TCPConn> uniqueConnections(const std::vector<TCPConn>& conns);
std::vector<TCPConn> filterConnections(const std::vector<TCPConn>& conns, const AccountEntry& entry);

}  // namespace tll
