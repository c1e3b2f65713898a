/*
 * Runs the real server on a loopback port and talks to it over blocking sockets, to pin down
 * stopping, draining, the worker split, failures and the connection cap. `Served` runs the server
 * on its own thread and `Client` reads raw answers. `SlowRoutes` holds a worker inside a request
 * for as long as the test likes. The usual order is to send the slow request, wait for `started`,
 * act on the server, and only then set `release`; waiting for `started` first is what guarantees
 * that a request is in hand. The last test needs no server and compares the keys that decide who
 * gives way.
 */
#include "service/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "service/acceptor.h"
#include "service/connection.h"
#include "service/router.h"

namespace tll {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A loopback port that nothing listens on at the moment.
std::string freePort() {
  // Port 0 makes the system choose a free port. The probe closes on return, which leaves the
  // number for the server to bind.
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return std::to_string(probe.local_endpoint().port());
}

HttpResponse text(std::string body) {
  HttpResponse res;
  res.setHeader("Content-Type", "text/plain");
  res.body = std::move(body);
  return res;
}

// serveHttp on a thread of its own, on a loopback port, with a stop handle.
class Served {
 public:
  // Returns only once the server is listening, so a test can connect straight afterwards.
  Served(Responder responder, std::chrono::milliseconds drainLimit, unsigned workers = 2,
         std::size_t maxConnections = ServerLimits{}.maxConnections)
      : port(freePort()), stop(std::make_shared<StopHandle>()) {
    ServerLimits limits;
    limits.workers = workers;
    limits.maxConnections = maxConnections;
    ServeControl control;
    control.stop = stop;
    control.drainLimit = drainLimit;
    control.onListening = [this] { listening.set_value(); };
    // `limits` and `control` are copied because the constructor returns while the server still
    // runs; `port` is read through `this`. The async policy matters: a deferred call would not
    // start, and the wait below would never end.
    result = std::async(std::launch::async, [=, this, responder = std::move(responder)] {
      return serveHttp("127.0.0.1", port, responder, limits, control).text();
    });
    listening.get_future().wait();
  }
  ~Served() {
    // The stop must come before the wait, or the server would have no reason to return. A test
    // that has already called `result.get()` leaves the future invalid, and then there is nothing
    // to wait for.
    stop->request();
    if (result.valid()) result.wait();
  }

  const std::string port;
  const std::shared_ptr<StopHandle> stop;
  std::promise<void> listening;
  std::future<std::string> result;
};

// A blocking client connection.
class Client {
 public:
  explicit Client(const std::string& port) : sock(io) {
    sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), std::stoi(port)));
  }
  void send(const std::string& bytes) { asio::write(sock, asio::buffer(bytes)); }
  // One answer whose body has a Content-Length.
  std::string answer() {
    // Reads up to the blank line, then as many body bytes as the head announces. Bytes beyond that
    // stay in `got` for the next call, so one connection can carry several answers. If the server
    // closes before the head is complete, whatever arrived is returned.
    boost::system::error_code ec;
    std::size_t end;
    while ((end = got.find("\r\n\r\n")) == std::string::npos && readSome(ec)) {
    }
    if (end == std::string::npos) return std::exchange(got, "");
    std::size_t lengthAt = got.find("Content-Length: ");
    // A match past `end` would belong to the body, and `npos` is larger than any position, so both
    // count as length 0. The 16 is the length of `Content-Length: `.
    std::size_t length = lengthAt < end ? std::stoul(got.substr(lengthAt + 16)) : 0;
    while (got.size() < end + 4 + length && readSome(ec)) {
    }
    std::string one = got.substr(0, end + 4 + length);
    got.erase(0, one.size());
    return one;
  }
  // Everything until the server closes the connection.
  std::string rest() {
    // Ends at any read error, a reset as well as a normal close. Bytes left over from an earlier
    // `answer()` are included, so an empty result means the server sent nothing more.
    boost::system::error_code ec;
    while (readSome(ec)) {
    }
    return std::exchange(got, "");
  }

 private:
  bool readSome(boost::system::error_code& ec) {
    char buf[4096];
    std::size_t n = sock.read_some(asio::buffer(buf), ec);
    got.append(buf, n);
    return !ec;
  }
  // Declared before `sock`, which is built on it and has to be destroyed first.
  asio::io_context io;
  tcp::socket sock;
  std::string got;
};

// Only a refusal counts. A timeout or another error would not prove that the listener is gone.
bool refusesConnections(const std::string& port) {
  asio::io_context io;
  tcp::socket sock(io);
  boost::system::error_code ec;
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), std::stoi(port)), ec);
  return ec == asio::error::connection_refused;
}

// HTTP/1.1 without `Connection: close` keeps the connection open, which the tests that send twice
// on one client rely on.
constexpr const char* kGetSlow = "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n";
constexpr const char* kGetFast = "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n";

// /fast is answered at once; /slow is work for a worker that signals when it starts and ends
// when `release` is ready; /slow without a query is refused at once.
struct SlowRoutes {
  // A promise can be set once, so one `SlowRoutes` can serve a single slow request.
  std::promise<void> started;
  // Must be assigned before slow work runs, since waiting on an empty future is undefined.
  std::shared_future<void> release;
  // Atomic because the worker writes it and the test's thread reads it.
  std::atomic<bool> finished{false};

  // The slow handler keeps `this`, so the object has to outlive the server. The tests declare it
  // before `Served`, which is therefore destroyed, and its server stopped, first.
  Responder responder() {
    auto router = std::make_shared<Router>();
    router->handle("/fast", [](const HttpRequest&) { return text("fast"); });
    router->handleOnWorker("/slow", [this](const HttpRequest& r) -> Reply {
      // Only the query `refuse` gives a ready answer with an empty `work`; any other query, none
      // included, goes to a worker.
      if (r.rawQuery == "refuse") return {text("refused"), {}};
      return {{}, [this] {
                started.set_value();
                release.wait();
                finished = true;
                return text("slow done");
              }};
    });
    return [router](const HttpRequest& r) { return router->route(r); };
  }
};

TEST(HttpServer, StopLetsAnAnswerInProgressFinish) {
  SlowRoutes routes;
  std::promise<void> release;
  routes.release = release.get_future().share();
  Served served(routes.responder(), 60s);
  Client client(served.port);
  client.send(kGetSlow);
  routes.started.get_future().wait();

  served.stop->request();
  served.stop->request();  // a second request changes nothing
  // Gives the stop time to act while the answer is still held back, so a server that dropped the
  // request would be caught.
  std::this_thread::sleep_for(100ms);
  release.set_value();

  std::string answer = client.rest();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nslow done")) << answer;
  EXPECT_EQ(served.result.get(), "");
  EXPECT_TRUE(refusesConnections(served.port));
}

TEST(HttpServer, StopClosesConnectionsWithNoRequestInHandAtOnce) {
  SlowRoutes routes;
  Served served(routes.responder(), 60s);
  // Four states at the stop: two connections at rest after an answer, one that never sent a byte,
  // and one with half a head.
  Client keptA(served.port), keptB(served.port), silent(served.port), halfHead(served.port);
  for (Client* c : {&keptA, &keptB, &halfHead}) {
    c->send(kGetFast);
    EXPECT_TRUE(c->answer().ends_with("\r\n\r\nfast"));
  }
  halfHead.send("GET /fast HTTP/1.1\r\nHo");  // a request in hand: answered before the close

  const auto asked = std::chrono::steady_clock::now();
  served.stop->request();
  EXPECT_EQ(keptA.rest(), "");
  EXPECT_EQ(keptB.rest(), "");
  // Closed without a byte, so not even a 408 is sent to a connection that never began a request.
  EXPECT_EQ(silent.rest(), "");
  // Completes the split header: `Ho` and `st: x` make `Host: x`.
  halfHead.send("st: x\r\n\r\n");
  std::string answer = halfHead.rest();
  EXPECT_TRUE(answer.ends_with("\r\n\r\nfast")) << answer;
  EXPECT_EQ(served.result.get(), "");
  // Nothing was left to wait for: the stop did not take the drain limit.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s);
  EXPECT_TRUE(refusesConnections(served.port));
}

TEST(HttpServer, TheDrainLimitClosesWhatIsStillOpenThenWaitsForTheWorker) {
  SlowRoutes routes;
  std::promise<void> release;
  routes.release = release.get_future().share();
  Served served(routes.responder(), 200ms);
  Client busy(served.port);
  busy.send(kGetSlow);
  routes.started.get_future().wait();

  served.stop->request();
  EXPECT_EQ(busy.rest(), "") << "closed at the drain limit, unanswered";
  // The client is already cut off, but the server call must not return while a worker is still
  // inside the handler's code.
  EXPECT_EQ(served.result.wait_for(200ms), std::future_status::timeout)
      << "the worker is joined before the call returns";
  release.set_value();
  EXPECT_EQ(served.result.get(), "");
  // The work ran to its end although nobody was left to receive the answer.
  EXPECT_TRUE(routes.finished);
}

TEST(HttpServer, CheapAnswersDoNotWaitBehindWork) {
  SlowRoutes routes;
  std::promise<void> release;
  routes.release = release.get_future().share();
  Served served(routes.responder(), 60s, 1);
  Client busy(served.port), other(served.port);
  busy.send(kGetSlow);
  routes.started.get_future().wait();  // the one worker is taken
  other.send(kGetFast);
  EXPECT_TRUE(other.answer().ends_with("\r\n\r\nfast"));
  // This route is registered for workers, yet its reply carries no work. Needing the one busy
  // worker would hang the test here, because `release` is set only afterwards.
  other.send("GET /slow?refuse HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(other.answer().ends_with("\r\n\r\nrefused"));
  release.set_value();
  EXPECT_TRUE(busy.answer().ends_with("\r\n\r\nslow done"));
}

TEST(HttpServer, AFailingHandlerOrWorkGetsTheServersOwn500) {
  auto router = std::make_shared<Router>();
  router->handle("/fast", [](const HttpRequest&) { return text("fast"); });
  router->handle("/throws", [](const HttpRequest&) -> HttpResponse {
    throw std::runtime_error("handler failed");
  });
  router->handleOnWorker("/work-throws", [](const HttpRequest&) -> Reply {
    // The return type is spelled out because a lambda that only throws would be deduced as
    // returning void.
    return {{}, []() -> HttpResponse { throw std::runtime_error("work failed"); }};
  });
  // With 0 workers the work must still be run and its exception turned into the same answer.
  for (unsigned workers : {2u, 0u}) {
    Served served([router](const HttpRequest& r) { return router->route(r); }, 60s, workers);
    Client client(served.port);
    for (const char* path : {"/throws", "/work-throws"}) {
      client.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
      std::string answer = client.answer();
      EXPECT_EQ(answer.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u)
          << path << " with " << workers << " workers: " << answer;
      // The body is exactly the plain error, so the exception's own text does not reach the
      // client.
      EXPECT_TRUE(answer.ends_with("\r\n\r\n500 Internal Server Error")) << answer;
    }
    client.send(kGetFast);  // the same connection goes on
    EXPECT_TRUE(client.answer().ends_with("\r\n\r\nfast"));
  }
}

TEST(HttpServer, AStopRequestedBeforeServingEndsItAtOnce) {
  auto stop = std::make_shared<StopHandle>();
  stop->request();
  int listening = 0;
  ServeControl control;
  control.stop = stop;
  control.onListening = [&listening] { ++listening; };
  Responder none = [](const HttpRequest&) { return Reply{}; };
  // Runs on the test's own thread: were the earlier stop forgotten, this call would not return.
  // Listening is still reported, once.
  EXPECT_EQ(serveHttp("127.0.0.1", freePort(), none, ServerLimits{}, control).text(), "");
  EXPECT_EQ(listening, 1);
  EXPECT_TRUE(stop->requested());
}

TEST(HttpServer, APortInUseIsTheListenersError) {
  SlowRoutes routes;
  Served served(routes.responder(), 60s);
  ServeControl control;
  control.onListening = [] { ADD_FAILURE() << "listening on a port in use"; };
  std::string error =
      serveHttp("127.0.0.1", served.port, routes.responder(), ServerLimits{}, control).text();
  // Only the fixed start is compared, as the reason after `bind: ` comes from the system.
  EXPECT_EQ(error.rfind("listen tcp 127.0.0.1:" + served.port + ": bind: ", 0), 0u) << error;
}

}  // namespace
}  // namespace tll

namespace tll {
namespace {

// At the cap a new connection is served: the head that has waited longest gives way with a 408,
// then a kept-alive connection at rest; a request in hand never does.
TEST(HttpServer, AtTheCapTheLongestWaitingGivesWayNeverARequestInHand) {
  SlowRoutes routes;
  std::promise<void> release;
  routes.release = release.get_future().share();
  // Two workers and a cap of 3. `busy`, `older` and `younger` fill it; `first` displaces `older`,
  // `second` displaces `younger`, and `third` displaces `first`.
  Served served(routes.responder(), 5s, 2, 3);
  Client busy(served.port);
  busy.send(kGetSlow);
  routes.started.get_future().wait();
  Client older(served.port);
  older.send("GET /fast HTTP/1.1\r\n");
  // The pauses keep the waiting times apart, so which connection has waited longest is not in
  // doubt.
  std::this_thread::sleep_for(50ms);
  Client younger(served.port);
  younger.send("GET /fast HTTP/1.1\r\nHost: x\r\n");
  std::this_thread::sleep_for(50ms);

  Client first(served.port);  // the cap of 3 is reached: `older` gives way
  first.send(kGetFast);
  EXPECT_TRUE(first.answer().ends_with("\r\n\r\nfast"));
  EXPECT_TRUE(older.rest().starts_with("HTTP/1.1 408 Request Timeout\r\n"));
  std::this_thread::sleep_for(50ms);
  Client second(served.port);  // then `younger`
  second.send(kGetFast);
  EXPECT_TRUE(second.answer().ends_with("\r\n\r\nfast"));
  EXPECT_TRUE(younger.rest().starts_with("HTTP/1.1 408 Request Timeout\r\n"));
  std::this_thread::sleep_for(50ms);
  Client third(served.port);  // no head waits: `first`, at rest longest, closes quietly
  third.send(kGetFast);
  EXPECT_TRUE(third.answer().ends_with("\r\n\r\nfast"));
  EXPECT_EQ(first.rest(), "");

  release.set_value();
  EXPECT_TRUE(busy.answer().ends_with("\r\n\r\nslow done"));
}

// The smaller key gives way first. The peer weighs more than the state, and the state more than
// the time: a remote connection at rest since `t1` still goes before a loopback head waiting since
// `t0`.
TEST(GiveWayKey, RemoteBeforeLoopbackHeadsBeforeRestLongestWaitFirst) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0 = Clock::now();
  const Clock::time_point t1 = t0 + 1s;
  // In the order they give way.
  const std::uint64_t order[] = {
      giveWayKey(waitWord(t0, false), false), giveWayKey(waitWord(t1, false), false),
      giveWayKey(waitWord(t0, true), false),  giveWayKey(waitWord(t1, true), false),
      giveWayKey(waitWord(t0, false), true),  giveWayKey(waitWord(t1, false), true),
      giveWayKey(waitWord(t0, true), true),   giveWayKey(waitWord(t1, true), true),
      giveWayKey(0, false),
  };
  // Strictly rising neighbours prove the whole order, and rule out ties.
  for (std::size_t i = 1; i < std::size(order); ++i) EXPECT_LT(order[i - 1], order[i]) << i;
  EXPECT_EQ(giveWayKey(0, false), giveWayKey(0, true));  // a request in hand: never
}

}  // namespace
}  // namespace tll
