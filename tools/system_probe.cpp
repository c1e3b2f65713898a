// Prints what Windows itself reports about processes and TCP connections, for the Wine test
// layers: it shows which facts a Wine version gives the native discovery route (the owner PID of
// a socket, the processes Toolhelp lists, IPv6 rows). Not a part of the service.
//
//   process <pid> <image name>                          one line per Toolhelp process entry
//   tcp4 <local> <remote> <state number> <owner pid>    one line per GetExtendedTcpTable row
//   tcp6 [<local>]:<port> [<remote>]:<port> <state number> <owner pid>
//   error <what> <code>                                 when a call fails
//
// Addresses print as numbers (inet_ntop), ports in host order; the state is MIB_TCP_STATE
// (5 is ESTABLISHED). Output is UTF-8.
// winsock2.h must come before windows.h, and windows.h before the rest.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <tlhelp32.h>
// clang-format on

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string toUtf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();
  return out;
}

void listProcesses() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    std::printf("error toolhelp %lu\n", GetLastError());
    return;
  }
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    std::printf("process %lu %s\n", entry.th32ProcessID, toUtf8(entry.szExeFile).c_str());
  }
  CloseHandle(snapshot);
}

// The owner-PID table of one address family, grown until it fits.
bool tcpTable(ULONG family, std::vector<unsigned char>& buffer) {
  DWORD size = 0;
  DWORD status = ERROR_INSUFFICIENT_BUFFER;
  for (int attempt = 0; attempt < 8 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buffer.resize(size + 4096);
    size = static_cast<DWORD>(buffer.size());
    status = GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
  }
  if (status != NO_ERROR) {
    std::printf("error tcp%s %lu\n", family == AF_INET ? "4" : "6", status);
    return false;
  }
  return true;
}

void listTcp4() {
  std::vector<unsigned char> buffer;
  if (!tcpTable(AF_INET, buffer)) return;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    char local[INET_ADDRSTRLEN] = {}, remote[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &row.dwLocalAddr, local, sizeof local);
    inet_ntop(AF_INET, &row.dwRemoteAddr, remote, sizeof remote);
    std::printf("tcp4 %s:%u %s:%u %lu %lu\n", local, ntohs(static_cast<u_short>(row.dwLocalPort)),
                remote, ntohs(static_cast<u_short>(row.dwRemotePort)), row.dwState,
                row.dwOwningPid);
  }
}

void listTcp6() {
  std::vector<unsigned char> buffer;
  if (!tcpTable(AF_INET6, buffer)) return;
  const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
    char local[INET6_ADDRSTRLEN] = {}, remote[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, row.ucLocalAddr, local, sizeof local);
    inet_ntop(AF_INET6, row.ucRemoteAddr, remote, sizeof remote);
    std::printf("tcp6 [%s]:%u [%s]:%u %lu %lu\n", local,
                ntohs(static_cast<u_short>(row.dwLocalPort)), remote,
                ntohs(static_cast<u_short>(row.dwRemotePort)), row.dwState, row.dwOwningPid);
  }
}

}  // namespace

int main() {
  listProcesses();
  listTcp4();
  listTcp6();
  std::fflush(stdout);
  return 0;
}
