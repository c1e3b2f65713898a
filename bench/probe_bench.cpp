// The cost of one round of the round trip's measurement: probeServers over N loopback listeners
// (three handshakes each, as the prober makes them), its wall time and the process's CPU time
// per round; then the same servers measured one after the other (a round per server), for what
// running them at the same time saves. A listener accepts nothing: the kernel completes the
// handshake from its queue, and each round's connections are taken off the queue after it.
// With HOST and FIRST_PORT the servers are listeners elsewhere instead (HOST:FIRST_PORT and the
// ports after it), which accept on their own: bench/probe_link_bench.mjs puts them behind a link
// that delays every frame.
//
//   probe_bench SERVERS ROUNDS [HOST FIRST_PORT]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "watch/tcp_probe.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

int listenOnLoopback(std::int64_t& port) {
  // Non-blocking, so that drain() ends when the queue is empty.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("listener");
    std::exit(1);
  }
  port = ntohs(a.sin_port);
  return fd;
}

// Takes the queued connections off every listener.
void drain(const std::vector<int>& listeners) {
  for (int fd : listeners) {
    for (;;) {
      const int c = accept(fd, nullptr, nullptr);
      if (c < 0) break;
      close(c);
    }
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int servers = argc > 1 ? std::atoi(argv[1]) : 50;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  if (servers < 1 || servers > 1000 || rounds < 1 || rounds > 10000) {
    std::fprintf(stderr, "usage: probe_bench SERVERS(1-1000) ROUNDS(1-10000) [HOST FIRST_PORT]\n");
    return 64;
  }
  std::vector<int> listeners;
  std::vector<tll::ServerAddress> targets;
  for (int i = 0; i < servers; ++i) {
    if (argc > 4) {
      targets.push_back({argv[3], std::atoi(argv[4]) + i});
      continue;
    }
    std::int64_t port = 0;
    listeners.push_back(listenOnLoopback(port));
    targets.push_back({"127.0.0.1", port});
  }
  std::printf("what\tservers\twall_ms/round\tcpu_ms/round\tanswered\n");
  for (const bool together : {true, false}) {
    std::vector<double> wall;
    std::vector<double> cpu;
    std::size_t answered = 0;
    for (int r = 0; r < rounds; ++r) {
      const double cpu0 = cpuMs();
      const auto t0 = Clock::now();
      std::vector<std::vector<tll::ProbeTry>> tries;
      if (together) {
        tries = tll::probeServers(targets, tll::kProbeTries, tll::kProbeTryLimit, {});
      } else {
        for (const tll::ServerAddress& s : targets) {
          auto one = tll::probeServers({s}, tll::kProbeTries, tll::kProbeTryLimit, {});
          tries.push_back(one.front());
        }
      }
      wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      cpu.push_back(cpuMs() - cpu0);
      for (const auto& t : tries)
        answered += std::count_if(t.begin(), t.end(), [](auto& x) { return x.has_value(); });
      drain(listeners);
    }
    std::printf("%s\t%d\t%.2f\t%.2f\t%zu/%zu\n", together ? "together" : "one_by_one", servers,
                median(wall), median(cpu), answered,
                static_cast<std::size_t>(rounds) * servers * tll::kProbeTries);
  }
  for (int fd : listeners) close(fd);
  return 0;
}
