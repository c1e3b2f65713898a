#include "watch/tcp_probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/support/loopback_receiver.h"

namespace tll {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 that never accepts; its port.
class Listener {
 public:
  explicit Listener(int backlog) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(fd_, backlog) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~Listener() { ::close(fd_); }
  std::int64_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::int64_t port_ = 0;
};

TEST(TcpProbe, AListenerAnswersEveryTryAndAClosedPortNone) {
  Listener open(16);
  ASSERT_NE(open.port(), 0);
  const ServerAddress closed{"127.0.0.1", testing::unusedLoopbackPort()};
  const auto tries =
      probeServers({{"127.0.0.1", open.port()}, closed, {"127.0.0.1", open.port()}}, 3, 2000ms, {});
  ASSERT_EQ(tries.size(), 3u);
  for (std::size_t i : {0u, 2u}) {
    ASSERT_EQ(tries[i].size(), 3u);
    for (const ProbeTry& t : tries[i]) {
      ASSERT_TRUE(t);
      EXPECT_GE(*t, 0);
    }
  }
  EXPECT_EQ(tries[1], (std::vector<ProbeTry>(3, std::nullopt)));
}

// What is no literal address of a port is never tried: nothing is looked up, and no short form
// is read as an address. (Each would name this machine if it were tried.)
TEST(TcpProbe, NamesAndBadPortsFailWithoutATry) {
  Listener open(16);
  const std::int64_t port = open.port();
  const std::vector<ServerAddress> bad = {{"localhost", port},  {"", port},
                                          {"127.1", port},      {"127.0.0.1", 0},
                                          {"127.0.0.1", 70000}, {"::1%lo", port}};
  for (const auto& tries : probeServers(bad, 3, 2000ms, {}))
    EXPECT_EQ(tries, (std::vector<ProbeTry>(3, std::nullopt)));
}

// A listener whose queue is full drops the handshake, as a server behind a firewall does: each
// try fails at its limit, and a stop ends the round in progress.
TEST(TcpProbe, AHandshakeNobodyAnswersFailsAtTheLimitOrTheStop) {
  Listener full(0);
  // Fill the queue: connections that complete but are never accepted.
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(full.port()));
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    held.push_back(fd);
  }
  std::this_thread::sleep_for(100ms);  // let the queue fill; no outcome depends on it
  const ServerAddress dropped{"127.0.0.1", full.port()};
  const auto tries = probeServers({dropped}, 2, 300ms, {});
  EXPECT_EQ(tries, (std::vector<std::vector<ProbeTry>>{{std::nullopt, std::nullopt}}));

  std::stop_source stop;
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  // Without the stop this round would take three hours.
  const auto stopped = probeServers({dropped}, 3, std::chrono::hours(1), stop.get_token());
  stopper.join();
  EXPECT_EQ(stopped,
            (std::vector<std::vector<ProbeTry>>{{std::nullopt, std::nullopt, std::nullopt}}));
  for (int fd : held) ::close(fd);
}

}  // namespace
}  // namespace tll
