// The POSIX transport: plain http with Boost.Asio and Beast. The name lookup runs on a thread of
// its own (getaddrinfo cannot be cut short), so that a slow DNS costs the try its time limit and
// no more; connect, write and read run on an io_context of the call's own, in slices, so that
// the time limit and a cancel each end the try between two slices.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "util/version.h"
#include "watch/http_post.h"

namespace tll {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// How often a waiting try looks at its deadline and at `cancelled`.
constexpr auto kSlice = std::chrono::milliseconds(25);

// A name lookup, shared by the try that waits for it and the thread that makes it; the thread
// may outlive a try that gave up on it.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::vector<tcp::endpoint> endpoints;
  std::string error;
};

// At most one lookup thread at a time: a DNS that hangs holds one thread, never one per try.
std::atomic<bool> lookupRunning{false};

void lookUp(std::shared_ptr<Lookup> lookup, std::string host, std::string port) {
  std::vector<tcp::endpoint> endpoints;
  std::string error;
  try {
    asio::io_context ioc;
    tcp::resolver resolver(ioc);
    boost::system::error_code ec;
    const auto results = resolver.resolve(host, port, ec);
    if (ec) error = ec.message();
    for (const auto& r : results) endpoints.push_back(r.endpoint());
  } catch (const std::exception& e) {
    error = e.what();
  }
  lookupRunning = false;
  std::lock_guard<std::mutex> lock(lookup->mutex);
  lookup->endpoints = std::move(endpoints);
  lookup->error = std::move(error);
  lookup->finished = true;
  lookup->done.notify_all();
}

Status timedOut(const PostLimits& limits) {
  return Status::Error("no answer within " + std::to_string(limits.time.count()) + " ms");
}

// The addresses of the URL's host: at once for an address, else from a lookup thread.
Result<std::vector<tcp::endpoint>> endpointsOf(const WebhookUrl& url, const PostLimits& limits,
                                               Clock::time_point deadline,
                                               const std::atomic<bool>& cancelled) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(url.host, ec);
  if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(address, url.port)};
  if (lookupRunning.exchange(true)) {
    return Status::Error("name lookup", "an earlier lookup of the host has not ended");
  }
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread(lookUp, lookup, url.host, std::to_string(url.port)).detach();
  } catch (const std::exception&) {
    lookupRunning = false;
    return Status::Error("name lookup", "no thread for it");
  }
  std::unique_lock<std::mutex> lock(lookup->mutex);
  while (!lookup->finished) {
    if (cancelled) return Status::Error("stopped");
    if (Clock::now() >= deadline) return timedOut(limits);
    lookup->done.wait_for(lock, kSlice);
  }
  if (lookup->endpoints.empty()) {
    return Status::Error("name lookup", lookup->error.empty() ? "no address" : lookup->error);
  }
  return lookup->endpoints;
}

std::string hostHeader(const WebhookUrl& url) {
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (url.port != 80) host += ":" + std::to_string(url.port);
  return host;
}

}  // namespace

std::optional<std::string> transportRefusal(const WebhookUrl& url) {
  if (url.https) return "is an https URL; this build sends plain http only";
  return std::nullopt;
}

Result<int> postJson(const WebhookUrl& url, std::string_view body, const PostLimits& limits,
                     const std::atomic<bool>& cancelled) {
  if (auto refusal = transportRefusal(url)) return Status::Error("post", *refusal);
  const auto deadline = Clock::now() + limits.time;
  auto endpoints = endpointsOf(url, limits, deadline, cancelled);
  if (!endpoints.ok()) return endpoints.status();

  asio::io_context ioc;
  tcp::socket socket(ioc);
  http::request<http::string_body> request{http::verb::post, url.target, 11};
  request.set(http::field::host, hostHeader(url));
  request.set(http::field::user_agent, "trading-live-lookup/" + std::string(kVersion));
  request.set(http::field::content_type, "application/json");
  request.set(http::field::connection, "close");
  request.body() = std::string(body);
  request.prepare_payload();
  beast::flat_buffer buffer(limits.responseBytes);
  http::response_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.responseBytes));

  // Each step's handler starts the next; the first failure is the verdict.
  std::optional<Status> failure;
  std::optional<int> status;
  auto fail = [&](std::string_view step, const boost::system::error_code& ec) {
    if (!failure) failure = Status::Error(step, ec.message());
  };
  asio::async_connect(
      socket, *endpoints, [&](const boost::system::error_code& ec, const tcp::endpoint&) {
        if (ec) return fail("connect", ec);
        http::async_write(socket, request, [&](const boost::system::error_code& ec, std::size_t) {
          if (ec) return fail("send", ec);
          http::async_read_header(socket, buffer, parser,
                                  [&](const boost::system::error_code& ec, std::size_t) {
                                    if (ec) return fail("answer", ec);
                                    status = parser.get().result_int();
                                  });
        });
      });
  while (!ioc.stopped()) {
    if (!failure && cancelled) failure = Status::Error("stopped");
    if (!failure && Clock::now() >= deadline) failure = timedOut(limits);
    if (failure) {
      boost::system::error_code ignored;
      socket.close(ignored);  // the step in progress ends with operation_aborted
    }
    ioc.run_for(kSlice);
  }
  if (status) return *status;
  return failure.value_or(Status::Error("post", "no answer"));
}

}  // namespace tll
