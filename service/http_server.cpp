#include "service/http_server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <optional>
#include <utility>

#include "service/acceptor.h"
#include "service/http_wire.h"
#include "service/listen_socket.h"
#include "service/worker_pool.h"

namespace tll {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The listening socket on host:port, or the error text of the failure.
std::string openListener(tcp::acceptor& listener, const std::string& host,
                         const std::string& port) {
  const std::string prefix = "listen tcp " + host + ":" + port + ": ";
  ListenAddress listen = parseListenAddress(host, port);
  if (!listen.error.empty()) return listen.error;

  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::any(), listen.port);
  if (!listen.host.empty()) {
    auto address = asio::ip::make_address(listen.host, ec);
    if (ec) {
      tcp::resolver resolver(listener.get_executor());
      auto results = resolver.resolve(listen.host, std::to_string(listen.port), ec);
      if (ec || results.empty())
        return prefix + "lookup " + listen.host + ": " + (ec ? ec.message() : "no such host");
      address = results.begin()->endpoint().address();
    }
    endpoint.address(address);
  }

  listener.open(endpoint.protocol(), ec);
  if (!ec) setListenSocketOptions(listener, ec);
  if (!ec) listener.bind(endpoint, ec);
  if (ec) return prefix + "bind: " + ec.message();
  listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return prefix + "listen: " + ec.message();
  return "";
}

// The I/O thread's one catch: a step of a connection that throws ends that step (a request
// then gets the server's 500), and the thread goes on serving.
void runIoThread(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (...) {
    }
  }
}

}  // namespace

void StopHandle::request() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (requested_) return;
  requested_ = true;
  if (onRequest_) onRequest_();
}

bool StopHandle::requested() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requested_;
}

void StopHandle::attach(std::function<void()> onRequest) {
  std::lock_guard<std::mutex> lock(mutex_);
  onRequest_ = std::move(onRequest);
  if (requested_) onRequest_();
}

void StopHandle::detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  onRequest_ = nullptr;
}

std::string serveHttp(const std::string& host, const std::string& port, Responder responder,
                      const ServerLimits& limits, const ServeControl& control) {
  asio::io_context io{1};  // run by one thread, the I/O thread
  tcp::acceptor listener(io);
  if (std::string error = openListener(listener, host, port); !error.empty()) return error;

  // Lookups wait in the queue at most one per open connection.
  WorkerPool pool(limits.workers, limits.maxConnections);
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> serving(
      asio::make_work_guard(io));
  auto acceptor = std::make_shared<Acceptor>(std::move(listener), std::move(responder), pool,
                                             limits, host + ":" + port, control.drainLimit,
                                             [&serving] { serving.reset(); });
  if (control.onListening) control.onListening();
  acceptor->start();
  // The stop runs on the I/O thread. While attached, the acceptor lives: it is ours until the
  // end of this call.
  Acceptor* stoppable = acceptor.get();
  if (control.stop)
    control.stop->attach([&io, stoppable] { asio::post(io, [stoppable] { stoppable->stop(); }); });
  runIoThread(io);
  if (control.stop) control.stop->detach();
  pool.join();
  return acceptor->failure();
}

}  // namespace tll
