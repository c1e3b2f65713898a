// The system's TCP tables as GetExtendedTcpTable gives them (TCP_TABLE_OWNER_PID_ALL, for IPv4
// and IPv6), read from their bytes into connections. No I/O: the native route passes the bytes
// in, so the decoding runs and is tested on every platform.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace tll {

// One row of either table. Host is the remote address as netstat shows it inside brackets:
// dotted IPv4, or IPv6 in its shortest form with "%scope" when the row has a scope.
struct TcpTableRow {
  std::int64_t PID = 0;
  std::uint32_t state = 0;  // MIB_TCP_STATE: 5 is ESTABLISHED
  std::string Host;
  std::int64_t Port = 0;
};

inline constexpr std::uint32_t kTcpStateEstablished = 5;

// The rows of a MIB_TCPTABLE_OWNER_PID or MIB_TCP6TABLE_OWNER_PID, in table order. A count that
// claims more rows than the bytes hold gives the rows that are there.
std::vector<TcpTableRow> rowsFromTcpTable4(std::string_view bytes);
std::vector<TcpTableRow> rowsFromTcpTable6(std::string_view bytes);

// The text form of an IPv6 address (16 bytes, network order): lower-case hexadecimal groups
// without leading zeros, the first longest run of two or more zero groups written "::", an
// IPv4-mapped or IPv4-compatible address with its last 32 bits dotted; "%scope" follows when
// scopeId is not 0 and the address is link-local or site-local (the scope of any other address
// means nothing).
std::string ipv6Text(const unsigned char (&address)[16], std::uint32_t scopeId);

// The established connections of pid among the rows: IPv4 rows first, then IPv6, each in the
// order given, without repeats of host and port.
std::vector<TCPConn> establishedConnectionsOf(const std::vector<TcpTableRow>& rows4,
                                              const std::vector<TcpTableRow>& rows6,
                                              std::int64_t pid);

// The answers of a table call that the sizing loop tells apart.
inline constexpr unsigned long kTableCallOk = 0;          // NO_ERROR
inline constexpr unsigned long kTableCallTooSmall = 122;  // ERROR_INSUFFICIENT_BUFFER
inline constexpr int kTableReadTries = 8;

// Reads a table whose size is only known by asking: calls `call(buffer, &size)` as
// GetExtendedTcpTable is called, first with no buffer, then with a buffer of the size asked
// for, again with a larger one while the table grew in between, at most kTableReadTries times.
// The table's bytes, or nothing when a call fails otherwise or the table keeps growing.
std::optional<std::string> readSizedTable(
    const std::function<unsigned long(void* buffer, unsigned long* size)>& call);

}  // namespace tll
