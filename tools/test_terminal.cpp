// A stand-in for a trading terminal in the Wine test layers: a Windows console program that holds
// real TCP connections open, so that the service's discovery finds it like a terminal. It owns
// no trading logic and reads no files; the test lays the journals out beside it.
//
//   /connect:HOST:PORT     open a TCP connection to HOST (an IPv4 address, or an IPv6 address
//                          in brackets: /connect:[::1]:PORT) and keep it open; repeatable
//   /ready:FILE            once every connection is open, write FILE (a Windows path): its
//                          own PID on the first line, then one line per connection,
//                          "<local> <remote>", in the order given; written whole (a temp file,
//                          then a rename), so that a reader never sees half of it
//   /exit-after:MS         end by itself after MS milliseconds (default: run until killed)
//   anything else          ignored, as the real terminal's /datapath:"…", /portable and so on
//
// Exit status 2 when a switch of its own is malformed or a connection fails (on standard error;
// no ready file then).
// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string toUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

struct Target {
  std::string host;
  std::string port;
};

// "HOST:PORT" or "[V6]:PORT"; false when neither.
bool splitTarget(const std::string& text, Target& target) {
  std::size_t colon;
  if (!text.empty() && text[0] == '[') {
    std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    target.host = text.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    target.host = text.substr(0, colon);
  }
  target.port = text.substr(colon + 1);
  return !target.host.empty() && !target.port.empty();
}

std::string addressText(const sockaddr_storage& address) {
  char host[INET6_ADDRSTRLEN] = {};
  unsigned port = 0;
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
    port = ntohs(v6.sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
  inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
  port = ntohs(v4.sin_port);
  return std::string(host) + ":" + std::to_string(port);
}

// Connects to the target; on success appends "<local> <remote>" to report.
bool connectTo(const Target& target, std::vector<SOCKET>& held, std::string& report) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found) != 0) return false;
  SOCKET s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  bool ok =
      s != INVALID_SOCKET && connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
  freeaddrinfo(found);
  if (!ok) {
    if (s != INVALID_SOCKET) closesocket(s);
    return false;
  }
  sockaddr_storage local{}, remote{};
  int localSize = sizeof local, remoteSize = sizeof remote;
  getsockname(s, reinterpret_cast<sockaddr*>(&local), &localSize);
  getpeername(s, reinterpret_cast<sockaddr*>(&remote), &remoteSize);
  report += addressText(local) + " " + addressText(remote) + "\n";
  held.push_back(s);
  return true;
}

bool writeWhole(const std::wstring& path, const std::string& content) {
  const std::wstring temp = path + L".tmp";
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
  return ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool startsWith(const std::wstring& text, const wchar_t* prefix, std::wstring& rest) {
  std::wstring p(prefix);
  if (text.size() < p.size() ||
      CompareStringOrdinal(text.data(), static_cast<int>(p.size()), p.data(),
                           static_cast<int>(p.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  rest = text.substr(p.size());
  return true;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 2;
  std::vector<Target> targets;
  std::wstring readyFile;
  long exitAfter = -1;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i], rest;
    if (startsWith(arg, L"/connect:", rest)) {
      Target target;
      if (!splitTarget(toUtf8(rest), target)) {
        std::fprintf(stderr, "test-terminal: bad target %s\n", toUtf8(rest).c_str());
        return 2;
      }
      targets.push_back(target);
    } else if (startsWith(arg, L"/ready:", rest)) {
      readyFile = rest;
    } else if (startsWith(arg, L"/exit-after:", rest)) {
      exitAfter = std::wcstol(rest.c_str(), nullptr, 10);
    }
  }
  LocalFree(argv);

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 2;
  std::vector<SOCKET> held;
  std::string report = std::to_string(GetCurrentProcessId()) + "\n";
  for (const Target& target : targets) {
    if (!connectTo(target, held, report)) {
      std::fprintf(stderr, "test-terminal: cannot connect to %s port %s (error %d)\n",
                   target.host.c_str(), target.port.c_str(), WSAGetLastError());
      return 2;
    }
  }
  if (!readyFile.empty() && !writeWhole(readyFile, report)) {
    std::fprintf(stderr, "test-terminal: cannot write the ready file\n");
    return 2;
  }
  Sleep(exitAfter >= 0 ? static_cast<DWORD>(exitAfter) : INFINITE);
  for (SOCKET s : held) closesocket(s);
  return 0;
}
