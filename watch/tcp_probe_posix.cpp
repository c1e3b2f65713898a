// The POSIX handshakes: non-blocking sockets, connected in batches and waited for with poll in
// short slices, so that the time limit and a stop each end a batch between two slices.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "watch/tcp_probe.h"

namespace tll {
namespace {

using Clock = std::chrono::steady_clock;

// Sockets open at once at most: a batch's share of the process's descriptors.
constexpr std::size_t kBatch = 256;
// How often a waiting batch looks at the stop.
constexpr auto kSlice = std::chrono::milliseconds(50);

// One try in progress.
struct Attempt {
  std::size_t server = 0;
  int fd = -1;
  Clock::time_point began;
};

double millisecondsSince(Clock::time_point began, Clock::time_point now) {
  return std::chrono::duration<double, std::milli>(now - began).count();
}

// The socket address of a literal host in its strict form; false for a name or other text
// (nothing is looked up).
bool literalAddress(const ServerAddress& s, sockaddr_storage& address, socklen_t& length) {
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
  return error == EAFNOSUPPORT || error == ENETUNREACH || error == EADDRNOTAVAIL ||
         error == EINVAL || error == EPROTONOSUPPORT;
}

// Begins a try; its result now when the connect call tells it at once (`pending` false).
Attempt begin(std::size_t server, const sockaddr_storage& address, socklen_t length,
              std::vector<ProbeTry>& tries, bool& ended, bool& pending) {
  Attempt a;
  a.server = server;
  pending = false;
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    tries.push_back(std::nullopt);
    ended = true;
    return a;
  }
  a.began = Clock::now();
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    tries.push_back(millisecondsSince(a.began, Clock::now()));
    ::close(fd);
    return a;
  }
  const int error = errno;
  if (error != EINPROGRESS) {
    tries.push_back(std::nullopt);
    ended = lastingFailure(error);
    ::close(fd);
    return a;
  }
  a.fd = fd;
  pending = true;
  return a;
}

// One try of each server of `batch`, the results appended to their tries.
void tryBatch(const std::vector<std::size_t>& batch, const std::vector<sockaddr_storage>& addresses,
              const std::vector<socklen_t>& lengths, std::chrono::milliseconds limit,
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
    std::vector<pollfd> fds;
    for (const Attempt& a : waiting) fds.push_back({a.fd, POLLOUT, 0});
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(kSlice.count()));
    const Clock::time_point now = Clock::now();
    const bool stopping = stop.stop_requested();
    std::vector<Attempt> still;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      const Attempt& a = waiting[i];
      std::vector<ProbeTry>& tries = results[a.server];
      if (ready > 0 && fds[i].revents != 0) {
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(a.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        tries.push_back(error == 0 ? ProbeTry(millisecondsSince(a.began, now)) : std::nullopt);
        ::close(a.fd);
      } else if (stopping || now - a.began >= limit) {
        tries.push_back(std::nullopt);
        ::close(a.fd);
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
  std::vector<sockaddr_storage> addresses(servers.size());
  std::vector<socklen_t> lengths(servers.size(), 0);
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
  for (std::vector<ProbeTry>& r : results) r.resize(static_cast<std::size_t>(tries));
  return results;
}

}  // namespace tll
