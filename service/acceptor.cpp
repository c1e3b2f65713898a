#include "service/acceptor.h"

#include <boost/asio/post.hpp>
#include <utility>

#include "service/listen_socket.h"

namespace tll {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Out of descriptors or buffers, accepting is tried again this often, and whenever one of the
// service's connections closes; never in a loop.
constexpr auto kAcceptRetry = std::chrono::seconds(1);

// A connection that failed between the kernel's accept and ours, or an interrupted call.
bool isTransientAcceptError(const error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::try_again ||
         ec == asio::error::interrupted || ec == asio::error::would_block;
}

}  // namespace

Acceptor::Acceptor(tcp::acceptor listener, Responder responder, WorkerPool& pool,
                   const ServerLimits& limits, std::string addr,
                   std::chrono::milliseconds drainLimit, std::function<void()> ended)
    : listener_(std::move(listener)),
      responder_(std::move(responder)),
      pool_(pool),
      limits_(limits),
      addr_(std::move(addr)),
      drainLimit_(drainLimit),
      ended_(std::move(ended)),
      retry_(listener_.get_executor()),
      drainTimer_(listener_.get_executor()) {}

void Acceptor::start() { accept(); }

// Accepts the next connection, unless the open ones and the `inHand` one not yet counted fill
// the cap: then accepting waits for a connection to close.
void Acceptor::accept(std::size_t inHand) {
  if (stopping_) return;
  if (open_.size() + inHand >= limits_.maxConnections) {
    paused_ = true;
    return;
  }
  listener_.async_accept([self = shared_from_this()](const error_code& ec, tcp::socket sock) {
    self->onAccept(ec, std::move(sock));
  });
}

void Acceptor::onAccept(const error_code& ec, tcp::socket sock) {
  if (stopping_) return;
  if (!ec) {
    accept(1);  // under way before anything below can fail
    return admit(std::move(sock));
  }
  if (isTransientAcceptError(ec)) return accept();
  if (isDescriptorShortage(ec)) {
    paused_ = true;
    retry_.expires_after(kAcceptRetry);
    retry_.async_wait([self = shared_from_this()](const error_code& waited) {
      if (waited || !self->paused_) return;
      self->paused_ = false;
      self->accept();
    });
    return;
  }
  failure_ = "accept tcp " + addr_ + ": " + ec.message();
  stop();
}

void Acceptor::admit(tcp::socket sock) {
  error_code ignored;
  sock.set_option(tcp::no_delay(true), ignored);
  const std::uint64_t id = nextId_++;
  auto conn = std::make_shared<Connection>(std::move(sock), shared_from_this(), id);
  open_.emplace(id, conn);
  conn->start();
}

void Acceptor::closed(std::uint64_t id) {
  asio::post(listener_.get_executor(), [self = shared_from_this(), id] { self->forget(id); });
}

// A connection is gone: accepting resumes if it had stopped at the cap or the descriptor
// limit; a stop ends when the last one is gone.
void Acceptor::forget(std::uint64_t id) {
  open_.erase(id);
  if (stopping_) return endIfDrained();
  if (!paused_) return;
  paused_ = false;
  retry_.cancel();
  accept();
}

void Acceptor::stop() {
  if (stopping_) return;
  stopping_ = true;
  error_code ignored;
  listener_.close(ignored);
  retry_.cancel();
  for (auto& [id, weak] : open_) {
    if (auto conn = weak.lock()) conn->stop();
  }
  drainTimer_.expires_after(drainLimit_);
  drainTimer_.async_wait([self = shared_from_this()](const error_code& ec) {
    if (!ec) self->drainTimeUp();
  });
  endIfDrained();
}

// The drain limit has passed: every connection still open closes now, and the work queued for
// them is dropped. The work running goes on until it ends; the stop ends after it.
void Acceptor::drainTimeUp() {
  for (auto& [id, weak] : open_) {
    if (auto conn = weak.lock()) conn->abort();
  }
  pool_.close();
}

void Acceptor::endIfDrained() {
  if (!open_.empty() || !ended_) return;
  drainTimer_.cancel();
  auto ended = std::move(ended_);
  ended_ = nullptr;
  ended();
}

}  // namespace tll
