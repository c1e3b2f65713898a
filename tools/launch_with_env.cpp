// Starts a Windows program with an environment block of its own, for the Wine test layers:
// under Wine, APPDATA and LOCALAPPDATA set on the Linux side never reach a Windows program, and
// the service reads each terminal's own values from that terminal's environment block.
//
//   launch-with-env NAME=VALUE... -- WORD...
//
// The child's environment is this program's own with each NAME set to VALUE (names compare
// without letter case, as Windows does; an empty VALUE removes the variable). The WORDs after
// "--" are joined with single spaces, as they are, into the child's command line: quote them the
// way the child should see them, e.g. "C:\Program Files\T\terminal64.exe" /datapath:"C:\d e".
// The child starts in this program's working directory with its standard handles.
//
// Prints the child's PID (decimal, one line) and exits with status 0, leaving the child running;
// on failure prints a line on standard error and exits with status 2.
// windows.h must come first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

bool sameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The variable's name in an environment entry; entries of the per-drive kind ("=C:=C:\x")
// keep their leading '='.
std::wstring entryName(const std::wstring& entry) {
  std::size_t equals = entry.find(L'=', 1);
  return equals == std::wstring::npos ? entry : entry.substr(0, equals);
}

std::vector<std::wstring> currentEnvironment() {
  std::vector<std::wstring> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* p = block; *p != L'\0'; p += entries.back().size() + 1) {
    entries.emplace_back(p);
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

// The block CreateProcessW takes: entries sorted by name without letter case, each ended by a
// null, the whole ended by one more.
std::wstring environmentBlock(std::vector<std::wstring> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    std::wstring na = entryName(a), nb = entryName(b);
    return CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(),
                                static_cast<int>(nb.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& e : entries) block += e + L'\0';
  block += L'\0';
  return block;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 2;
  std::vector<std::wstring> entries = currentEnvironment();
  int i = 1;
  for (; i < argc && std::wstring(argv[i]) != L"--"; ++i) {
    std::wstring assignment = argv[i];
    std::size_t equals = assignment.find(L'=', 1);
    if (equals == std::wstring::npos) {
      std::fprintf(stderr, "launch-with-env: not NAME=VALUE: argument %d\n", i);
      return 2;
    }
    std::wstring name = assignment.substr(0, equals);
    std::erase_if(entries, [&](const std::wstring& e) { return sameName(entryName(e), name); });
    if (equals + 1 < assignment.size()) entries.push_back(assignment);
  }
  std::wstring commandLine;
  for (++i; i < argc; ++i)
    commandLine += (commandLine.empty() ? L"" : L" ") + std::wstring(argv[i]);
  LocalFree(argv);
  if (commandLine.empty()) {
    std::fprintf(stderr, "launch-with-env: no command after --\n");
    return 2;
  }

  std::wstring block = environmentBlock(std::move(entries));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &child)) {
    std::fprintf(stderr, "launch-with-env: cannot start the program (error %lu)\n", GetLastError());
    return 2;
  }
  std::printf("%lu\n", child.dwProcessId);
  std::fflush(stdout);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return 0;
}
