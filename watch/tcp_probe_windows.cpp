// The Windows handshakes: non-blocking sockets, connected in batches and waited for with select
// in short slices (a connection is established when its socket turns writable, failed when it
// shows in the exception set), so that the time limit and a stop each end a batch between two
// slices. select, not WSAPoll: WSAPoll of older systems never reports a refused connect.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <cstdint>
#include <string>

#include "watch/tcp_probe.h"

namespace tll {
namespace {

using Clock = std::chrono::steady_clock;

// Sockets open at once at most: what one fd_set holds.
constexpr std::size_t kBatch = FD_SETSIZE;
// How often a waiting batch looks at the stop.
constexpr auto kSlice = std::chrono::milliseconds(50);

// One try in progress.
struct Attempt {
  std::size_t server = 0;
  SOCKET socket = INVALID_SOCKET;
  Clock::time_point began;
};

double millisecondsSince(Clock::time_point began, Clock::time_point now) {
  return std::chrono::duration<double, std::milli>(now - began).count();
}

// The socket address of a literal host in its strict form; false for a name or other text
// (nothing is looked up).
bool literalAddress(const ServerAddress& s, sockaddr_storage& address, int& length) {
  if (s.port <= 0 || s.port > 65535) return false;
  address = {};
  const auto port = htons(static_cast<std::uint16_t>(s.port));
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  if (::inet_pton(AF_INET, s.host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = port;
    length = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET6, s.host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = port;
    length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// A failure that every later try would meet at once: no family, no route, no such address here.
bool lastingFailure(int error) {
  return error == WSAEAFNOSUPPORT || error == WSAENETUNREACH || error == WSAEADDRNOTAVAIL ||
         error == WSAEINVAL || error == WSAEPROTONOSUPPORT;
}

// Begins a try; its result now when the connect call tells it at once (`pending` false).
Attempt begin(std::size_t server, const sockaddr_storage& address, int length,
              std::vector<ProbeTry>& tries, bool& ended, bool& pending) {
  Attempt a;
  a.server = server;
  pending = false;
  const SOCKET s = ::socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP);
  u_long nonBlocking = 1;
  if (s == INVALID_SOCKET || ::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    if (s != INVALID_SOCKET) ::closesocket(s);
    tries.push_back(std::nullopt);
    ended = true;
    return a;
  }
  a.began = Clock::now();
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    tries.push_back(millisecondsSince(a.began, Clock::now()));
    ::closesocket(s);
    return a;
  }
  const int error = ::WSAGetLastError();
  if (error != WSAEWOULDBLOCK) {
    tries.push_back(std::nullopt);
    ended = lastingFailure(error);
    ::closesocket(s);
    return a;
  }
  a.socket = s;
  pending = true;
  return a;
}

// One try of each server of `batch`, the results appended to their tries.
void tryBatch(const std::vector<std::size_t>& batch, const std::vector<sockaddr_storage>& addresses,
              const std::vector<int>& lengths, std::chrono::milliseconds limit,
              const std::stop_token& stop, std::vector<std::vector<ProbeTry>>& results,
              std::vector<bool>& ended) {
  std::vector<Attempt> waiting;
  for (std::size_t server : batch) {
    bool end = false;
    bool pending = false;
    Attempt a = begin(server, addresses[server], lengths[server], results[server], end, pending);
    if (end) ended[server] = true;
    if (pending) waiting.push_back(a);
  }
  while (!waiting.empty()) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (const Attempt& a : waiting) {
      FD_SET(a.socket, &writable);
      FD_SET(a.socket, &failed);
    }
    timeval slice{0, static_cast<long>(std::chrono::microseconds(kSlice).count())};
    const int ready = ::select(0, nullptr, &writable, &failed, &slice);
    const Clock::time_point now = Clock::now();
    const bool stopping = stop.stop_requested();
    std::vector<Attempt> still;
    for (const Attempt& a : waiting) {
      std::vector<ProbeTry>& tries = results[a.server];
      if (ready > 0 && FD_ISSET(a.socket, &failed)) {
        tries.push_back(std::nullopt);
        ::closesocket(a.socket);
      } else if (ready > 0 && FD_ISSET(a.socket, &writable)) {
        tries.push_back(millisecondsSince(a.began, now));
        ::closesocket(a.socket);
      } else if (stopping || now - a.began >= limit) {
        tries.push_back(std::nullopt);
        ::closesocket(a.socket);
      } else {
        still.push_back(a);
      }
    }
    waiting = std::move(still);
  }
}

}  // namespace

std::vector<std::vector<ProbeTry>> probeServers(const std::vector<ServerAddress>& servers,
                                                int tries, std::chrono::milliseconds limit,
                                                std::stop_token stop) {
  std::vector<std::vector<ProbeTry>> results(servers.size());
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    for (std::vector<ProbeTry>& r : results) r.resize(static_cast<std::size_t>(tries));
    return results;
  }
  std::vector<sockaddr_storage> addresses(servers.size());
  std::vector<int> lengths(servers.size(), 0);
  std::vector<bool> ended(servers.size(), false);
  for (std::size_t i = 0; i < servers.size(); ++i)
    ended[i] = !literalAddress(servers[i], addresses[i], lengths[i]);
  for (int t = 0; t < tries; ++t) {
    std::vector<std::size_t> batch;
    for (std::size_t i = 0; i <= servers.size(); ++i) {
      if (i < servers.size() && !ended[i] && !stop.stop_requested()) batch.push_back(i);
      if (batch.size() == kBatch || (i == servers.size() && !batch.empty())) {
        tryBatch(batch, addresses, lengths, limit, stop, results, ended);
        batch.clear();
      }
    }
  }
  ::WSACleanup();
  for (std::vector<ProbeTry>& r : results) r.resize(static_cast<std::size_t>(tries));
  return results;
}

}  // namespace tll
