// The native route: the machine asked through the Windows API, which answers in the same terms
// in every display language and carries paths exactly. The process list (Toolhelp) and the TCP
// tables (GetExtendedTcpTable, IPv4 and IPv6) are read at most once per view; a process's
// details come from its own memory (the PEB, or the 32-bit PEB of a 32-bit process) and
// QueryFullProcessImageNameW. A process that cannot be opened or read gives empty details, as a
// tool that printed nothing would.
//
// What it needs: PROCESS_QUERY_LIMITED_INFORMATION for the image path (granted for nearly every
// process), PROCESS_VM_READ for the command line and environment of older systems and Wine, and
// for any process's environment (denied for elevated processes and other users' unless the
// service runs elevated). The TCP tables need no right.
// The sockets headers before windows.h, and windows.h before the headers that build on it.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <iphlpapi.h>
#include <tlhelp32.h>

#include <optional>
#include <string>
#include <vector>

#include "discovery/machine_routes.h"
#include "discovery/process_memory.h"
#include "discovery/processes.h"
#include "discovery/tcp_table.h"
#include "util/wide.h"
#include "util/windows_kit.h"

namespace tll {
namespace {

// NtQueryInformationProcess, looked up once in ntdll (always loaded in a Windows process).
using NtQueryInformationProcessFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
NtQueryInformationProcessFn ntQueryInformationProcess() {
  static const NtQueryInformationProcessFn fn =
      reinterpret_cast<NtQueryInformationProcessFn>(reinterpret_cast<void*>(
          ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  return fn;
}

constexpr ULONG kProcessBasicInformation = 0;
constexpr ULONG kProcessWow64Information = 26;
constexpr ULONG kProcessCommandLineInformation = 60;  // Windows 8.1 and later
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);

struct BasicInformation {  // PROCESS_BASIC_INFORMATION
  LONG ExitStatus;
  PVOID PebBaseAddress;
  ULONG_PTR AffinityMask;
  LONG BasePriority;
  ULONG_PTR UniqueProcessId;
  ULONG_PTR InheritedFromUniqueProcessId;
};

struct CountedText {  // UNICODE_STRING
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
};

// The running processes; nothing when the system gives no snapshot.
std::optional<std::vector<ProcessRow>> listProcesses() {
  std::vector<ProcessRow> rows;
  Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return std::nullopt;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    rows.push_back(
        ProcessRow{static_cast<std::int64_t>(entry.th32ProcessID), narrow(entry.szExeFile)});
  }
  return rows;
}

std::string imagePath(HANDLE process) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(path.size());
    if (::QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
      path.resize(size);
      return narrow(path);
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    path.resize(path.size() * 4);
  }
  return {};
}

// The command line by the query class made for it; nothing where the system lacks it (before
// Windows 8.1, and Wine) or refuses.
std::optional<std::string> commandLineByQuery(HANDLE process) {
  NtQueryInformationProcessFn query = ntQueryInformationProcess();
  if (query == nullptr) return std::nullopt;
  std::vector<unsigned char> buffer(4096);
  for (int attempt = 0; attempt < 3; ++attempt) {
    ULONG needed = 0;
    LONG status = query(process, kProcessCommandLineInformation, buffer.data(),
                        static_cast<ULONG>(buffer.size()), &needed);
    if (status == kStatusInfoLengthMismatch && needed > buffer.size() && needed < (1u << 20)) {
      buffer.resize(needed);
      continue;
    }
    if (status < 0) return std::nullopt;
    const auto* text = reinterpret_cast<const CountedText*>(buffer.data());
    if (text->Buffer == nullptr) return std::string();
    return narrow(std::wstring_view(text->Buffer, text->Length / sizeof(wchar_t)));
  }
  return std::nullopt;
}

// The command line and profile folders from the process's parameters, through its PEB: the
// 32-bit one for a 32-bit process, whose parameters hold 32-bit pointers.
windowsProcessMeta parametersFromMemory(HANDLE process) {
  NtQueryInformationProcessFn query = ntQueryInformationProcess();
  if (query == nullptr) return {};
  const MemoryReader read = [process](std::uint64_t address, std::size_t size, std::string* out) {
    out->resize(size);
    SIZE_T got = 0;
    if (!::ReadProcessMemory(process, reinterpret_cast<LPCVOID>(address), out->data(), size,
                             &got) ||
        got != size) {
      out->clear();
      return false;
    }
    return true;
  };
  ULONG_PTR peb32 = 0;
  if (query(process, kProcessWow64Information, &peb32, sizeof peb32, nullptr) >= 0 && peb32 != 0) {
    return readProcessParameters(kPeb32, peb32, read);
  }
  BasicInformation basic{};
  if (query(process, kProcessBasicInformation, &basic, sizeof basic, nullptr) < 0) return {};
  return readProcessParameters(kPeb64, reinterpret_cast<std::uint64_t>(basic.PebBaseAddress), read);
}

std::optional<std::string> tcpTable(ULONG family) {
  return readSizedTable([family](void* buffer, unsigned long* size) -> unsigned long {
    DWORD bytes = *size;
    const DWORD status =
        ::GetExtendedTcpTable(buffer, &bytes, TRUE, family, TCP_TABLE_OWNER_PID_ALL, 0);
    *size = bytes;
    return status;
  });
}

class NativeMachineView final : public MachineView {
 public:
  std::vector<ProcessInfo> findProcesses(std::string_view processHint,
                                         std::string_view processArgContains,
                                         std::optional<std::int64_t> expectedPID) override {
    if (!processes_) {
      std::optional<std::vector<ProcessRow>> rows = listProcesses();
      processesFailed_ = !rows;
      processes_ = rows ? std::move(*rows) : std::vector<ProcessRow>{};
    }
    return processesFromRows(*processes_, processHint, processArgContains, expectedPID);
  }

  windowsProcessMeta processDetails(std::int64_t pid) override {
    if (pid <= 0 || pid > 0xFFFFFFFFLL) return {};
    const DWORD id = static_cast<DWORD>(pid);
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, id));
    const bool readable = static_cast<bool>(process);
    Handle limited(readable ? nullptr
                            : ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    const HANDLE h = readable ? process.get() : limited.get();
    if (h == nullptr) return {};

    windowsProcessMeta meta;
    if (readable) meta = parametersFromMemory(h);
    if (std::optional<std::string> commandLine = commandLineByQuery(h)) {
      meta.CommandLine = std::move(*commandLine);
    }
    meta.ExecutablePath = imagePath(h);
    return meta;
  }

  std::vector<TCPConn> connectionsOf(std::int64_t pid) override {
    if (!tables_read_) {
      tables_read_ = true;
      std::optional<std::string> t4 = tcpTable(AF_INET);
      tablesFailed_ = !t4;  // every machine has the IPv4 table
      if (t4) rows4_ = rowsFromTcpTable4(*t4);
      if (std::optional<std::string> t = tcpTable(AF_INET6)) rows6_ = rowsFromTcpTable6(*t);
    }
    return establishedConnectionsOf(rows4_, rows6_, pid);
  }

  ListsRead listsRead() const override { return {!processesFailed_, !tablesFailed_}; }

 private:
  std::optional<std::vector<ProcessRow>> processes_;
  bool processesFailed_ = false;
  bool tables_read_ = false;
  bool tablesFailed_ = false;
  std::vector<TcpTableRow> rows4_;
  std::vector<TcpTableRow> rows6_;
};

}  // namespace

const NativeViewOpener nativeMachineView = []() -> std::unique_ptr<MachineView> {
  return std::make_unique<NativeMachineView>();
};

}  // namespace tll
