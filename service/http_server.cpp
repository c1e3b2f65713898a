#include "service/http_server.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "service/acceptor.h"
#include "service/http_wire.h"
#include "service/listen_socket.h"
#include "service/signal_mask.h"
#include "service/worker_pool.h"

namespace tll {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The listening socket on host:port, or why there is none.
Status openListener(tcp::acceptor& listener, const std::string& host, const std::string& port) {
  const std::string what = "listen tcp " + host + ":" + port;
  Result<ListenAddress> parsed = parseListenAddress(host, port);
  if (!parsed.ok()) return parsed.status();
  const ListenAddress& listen = *parsed;

  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::any(), listen.port);
  if (!listen.host.empty()) {
    auto address = asio::ip::make_address(listen.host, ec);
    if (ec) {
      tcp::resolver resolver(listener.get_executor());
      auto results = resolver.resolve(listen.host, std::to_string(listen.port), ec);
      if (ec || results.empty()) {
        return Status::Error(what,
                             "lookup " + listen.host + ": " + (ec ? ec.message() : "no such host"));
      }
      address = results.begin()->endpoint().address();
    }
    endpoint.address(address);
  }

  listener.open(endpoint.protocol(), ec);
  if (!ec) setListenSocketOptions(listener, ec);
  if (!ec) listener.bind(endpoint, ec);
  if (ec) return Status::Error(what, "bind: " + ec.message());
  listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Status::Error(what, "listen: " + ec.message());
  return Status::Ok();
}

// An I/O thread's one catch: a step of a connection that throws ends that step (a request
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

// Makes a context's services now rather than at its first connection: the reactor (on Linux an
// epoll descriptor, an eventfd and a timerfd; on Windows the timer's handle and thread) and the
// socket and timer services. What the server holds at rest is then what it held when it began
// listening, however many I/O threads there are and whichever of them the connections reached.
void prepareContext(asio::io_context& io) {
  asio::steady_timer timer(io);
  tcp::socket socket(io);
}

// The I/O threads asked for: the setting, or one per core up to ServerLimits::kMaxDefaultIoThreads.
unsigned ioThreadCount(const ServerLimits& limits) {
  if (limits.ioThreads > 0) return limits.ioThreads;
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, ServerLimits::kMaxDefaultIoThreads);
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

Status serveHttp(const std::string& host, const std::string& port, Responder responder,
                 const ServerLimits& limits, const ServeControl& control) {
  // One context per I/O thread, each run by that thread alone; the first is the calling
  // thread's, and it holds the listener.
  const unsigned wanted = ioThreadCount(limits);
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (unsigned i = 0; i < wanted; ++i) {
    contexts.push_back(std::make_unique<asio::io_context>(1));
    prepareContext(*contexts.back());
  }
  asio::io_context& io = *contexts.front();
  tcp::acceptor listener(io);
  if (Status s = openListener(listener, host, port); !s.ok()) return s;

  // Lookups wait in the queue at most one per open connection.
  WorkerPool pool(limits.workers, limits.maxConnections);
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  std::vector<std::optional<Guard>> serving;
  for (auto& context : contexts) serving.emplace_back(asio::make_work_guard(*context));

  // The other I/O threads; fewer when the system refuses more. Each takes the stop signals.
  std::vector<std::thread> threads;
  std::vector<asio::io_context*> running{&io};
  for (unsigned i = 1; i < wanted; ++i) {
    asio::io_context* context = contexts[i].get();
    try {
      threads.emplace_back([context, &control] {
        takeSignalsHere(control.stopSignals, true);
        runIoThread(*context);
      });
    } catch (...) {
      break;
    }
    running.push_back(context);
  }

  auto acceptor =
      std::make_shared<Acceptor>(std::move(listener), running, std::move(responder), pool, limits,
                                 host + ":" + port, control.drainLimit, [&serving] {
                                   for (auto& guard : serving) guard.reset();
                                 });
  // The stop signals, taken on the I/O threads: the first one asks for the stop.
  asio::signal_set signals(io);
  for (int s : control.stopSignals) {
    boost::system::error_code ignored;
    signals.add(s, ignored);
  }
  // A requested stop, run on the first I/O thread. The acceptor lives until the end of this
  // call; the stop handle is detached before then.
  Acceptor* stoppable = acceptor.get();
  auto beginStop = [&control, stoppable] {
    if (control.onStop) control.onStop();
    stoppable->stop();
  };
  if (!control.stopSignals.empty()) {
    signals.async_wait([&io, &control, beginStop](const boost::system::error_code& ec, int) {
      if (ec) return;
      if (control.stop) return control.stop->request();
      asio::post(io, beginStop);
    });
  }
  if (control.onListening) control.onListening();
  acceptor->start();
  if (control.stop) control.stop->attach([&io, beginStop] { asio::post(io, beginStop); });
  takeSignalsHere(control.stopSignals, true);
  runIoThread(io);
  takeSignalsHere(control.stopSignals, false);
  if (control.stop) control.stop->detach();
  for (auto& thread : threads) thread.join();
  pool.join();
  boost::system::error_code ignored;
  signals.clear(ignored);
  return acceptor->failure();
}

}  // namespace tll
