// A webhook receiver on 127.0.0.1 for the unit tests (POSIX): a thread that accepts one
// connection at a time, reads its request whole, records it, and answers as the test tells it
// to: a status, nothing at all (the connection held open), or headers without end. Nothing here
// knows the system under test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tll::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::string head;  // the request line and headers, as sent
  std::string body;
};

struct ReceiverAnswer {
  enum class How { status, hang, endlessHeaders };
  How how = How::status;
  int status = 200;  // for How::status; a 3xx carries "Location: /moved"
};

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
inline std::uint16_t unusedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

class LoopbackReceiver {
 public:
  // answerFor(n) answers the n-th request, counted from 0. Port 0: any free port.
  explicit LoopbackReceiver(std::function<ReceiverAnswer(std::size_t)> answerFor,
                            std::uint16_t port = 0)
      : answerFor_(std::move(answerFor)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~LoopbackReceiver() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listener_);
  }
  LoopbackReceiver(const LoopbackReceiver&) = delete;
  LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

  std::uint16_t port() const { return port_; }  // 0 when it could not listen
  std::vector<ReceivedRequest> received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  std::size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
  }

 private:
  // Waits up to `ms` for `events` on fd; false on time-out or when stopping.
  bool ready(int fd, short events, int ms) {
    for (int waited = 0; waited < ms && !stop_; waited += 20) {
      pollfd p{fd, events, 0};
      const int n = ::poll(&p, 1, 20);
      if (n > 0) return true;
    }
    return false;
  }

  void run() {
    while (!stop_) {
      if (!ready(listener_, POLLIN, 100)) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ReceivedRequest request;
      if (!readRequest(fd, request)) {
        ::close(fd);
        continue;
      }
      std::size_t n;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        n = received_.size();
        received_.push_back(request);
      }
      answer(fd, answerFor_(n));
    }
  }

  bool readRequest(int fd, ReceivedRequest& request) {
    std::string data;
    char buf[4096];
    std::size_t headEnd = std::string::npos, bodyLength = 0;
    for (;;) {
      if (headEnd != std::string::npos && data.size() >= headEnd + 4 + bodyLength) break;
      if (!ready(fd, POLLIN, 10000)) return false;
      const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
      if (got <= 0) return false;
      data.append(buf, static_cast<std::size_t>(got));
      if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
        const std::string head = data.substr(0, headEnd);
        for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
          const auto at = head.find(name);
          if (at != std::string::npos)
            bodyLength = std::strtoul(head.c_str() + at + 17, nullptr, 10);
        }
      }
    }
    request.head = data.substr(0, headEnd);
    request.body = data.substr(headEnd + 4, bodyLength);
    const auto sp1 = request.head.find(' '), sp2 = request.head.find(' ', sp1 + 1);
    request.method = request.head.substr(0, sp1);
    request.target = request.head.substr(sp1 + 1, sp2 - sp1 - 1);
    return true;
  }

  void send(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size() && ready(fd, POLLOUT, 10000)) {
      const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  void answer(int fd, const ReceiverAnswer& a) {
    using How = ReceiverAnswer::How;
    if (a.how == How::hang) {
      held_.push_back(fd);  // closed when the receiver ends
      return;
    }
    if (a.how == How::endlessHeaders) {
      const std::string line = "X-Padding: " + std::string(1000, 'a') + "\r\n";
      std::string text = "HTTP/1.1 200 OK\r\n";
      // Until the client hangs up, or 64 MiB: far beyond any cap worth having.
      for (std::size_t sent = 0; sent < (64u << 20) && !stop_; sent += line.size()) {
        if (!ready(fd, POLLOUT, 10000)) break;
        if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) <= 0) break;
        text = line;
      }
      ::close(fd);
      return;
    }
    std::string text = "HTTP/1.1 " + std::to_string(a.status) + " Answer\r\nContent-Length: 2\r\n" +
                       "Connection: close\r\n";
    if (a.status >= 300 && a.status < 400) text += "Location: /moved\r\n";
    send(fd, text + "\r\nok");
    ::shutdown(fd, SHUT_WR);
    ready(fd, POLLIN, 1000);  // the client's close, so that nothing unread resets the answer
    ::close(fd);
  }

  std::function<ReceiverAnswer(std::size_t)> answerFor_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> received_;
  std::vector<int> held_;  // the receiver thread's own
  std::thread thread_;
};

}  // namespace tll::testing
