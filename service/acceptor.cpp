#include "service/acceptor.h"

#include <boost/asio/post.hpp>
#include <limits>
#include <utility>

#include "service/listen_socket.h"
#include "service/scrape_access.h"

namespace tll {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// A connection that failed between the kernel's accept and ours, or an interrupted call.
bool isTransientAcceptError(const error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::try_again ||
         ec == asio::error::interrupted || ec == asio::error::would_block;
}

}  // namespace

std::uint64_t giveWayKey(std::int64_t wait, bool loopback) {
  if (wait <= 0) return std::numeric_limits<std::uint64_t>::max();
  const auto w = static_cast<std::uint64_t>(wait);
  constexpr std::uint64_t kSinceMask = (std::uint64_t{1} << 62) - 1;
  return (std::uint64_t{loopback} << 63) | ((w & 1) << 62) | ((w >> 1) & kSinceMask);
}

Acceptor::Acceptor(tcp::acceptor listener, std::vector<asio::io_context*> contexts,
                   Responder responder, WorkerPool& pool, const ServerLimits& limits,
                   std::string addr, std::chrono::milliseconds drainLimit,
                   std::function<void()> ended)
    : listener_(std::move(listener)),
      contexts_(std::move(contexts)),
      responder_(std::move(responder)),
      pool_(pool),
      limits_(limits),
      addr_(std::move(addr)),
      drainLimit_(drainLimit),
      ended_(std::move(ended)),
      retry_(listener_.get_executor()),
      drainTimer_(listener_.get_executor()) {}

void Acceptor::start() { accept(); }

// Accepts the next connection. At the cap only while room can be made: not when too many
// connections are still giving way.
void Acceptor::accept() {
  if (stopping_ || paused_) return;
  if (open_ >= limits_.maxConnections + givingWay_ && givingWay_ >= ServerLimits::kMaxGivingWay) {
    paused_ = true;
    return;
  }
  asio::io_context& context = *contexts_[nextContext_];
  nextContext_ = (nextContext_ + 1) % contexts_.size();
  listener_.async_accept(context,
                         [self = shared_from_this()](const error_code& ec, tcp::socket sock) {
                           self->onAccept(ec, std::move(sock));
                         });
}

void Acceptor::onAccept(const error_code& ec, tcp::socket sock) {
  if (stopping_) return;
  if (!ec) {
    admit(std::move(sock));
    return accept();
  }
  if (isTransientAcceptError(ec)) return accept();
  if (isDescriptorShortage(ec)) return pauseWithRetry();
  failure_ = Status::Error("accept tcp " + addr_, ec.message());
  stop();
}

// Accepting waits for a connection to close, and tries again once a second at the latest.
void Acceptor::pauseWithRetry() {
  paused_ = true;
  retry_.expires_after(ServerLimits::kAcceptRetry);
  retry_.async_wait([self = shared_from_this()](const error_code& waited) {
    if (!waited) self->unpause();
  });
}

void Acceptor::unpause() {
  if (!paused_) return;
  paused_ = false;
  retry_.cancel();
  accept();
}

void Acceptor::admit(tcp::socket sock) {
  error_code ec;
  sock.set_option(tcp::no_delay(true), ec);
  const tcp::endpoint peer = sock.remote_endpoint(ec);
  if (ec) return;  // gone already: the socket closes here
  std::size_t place;
  if (!freePlaces_.empty()) {
    place = freePlaces_.back();
    freePlaces_.pop_back();
  } else {
    place = places_.size();
    places_.emplace_back();
    waits_.emplace_back(0);
  }
  Place& p = places_[place];
  p.peer = peer.address();
  p.loopback = isLoopback(p.peer);
  p.used = true;
  p.givingWay = false;
  waits_[place].store(waitWord(std::chrono::steady_clock::now(), false), std::memory_order_relaxed);
  ++open_;
  if (!p.loopback) ++remoteOpen_[p.peer.to_string()];

  auto conn = std::make_shared<Connection>(std::move(sock), shared_from_this(), place,
                                           &waits_[place], p.loopback);
  p.conn = conn;
  if (!makeRoom(place)) {
    // No room for one from another machine: closed unserved, before its first read, and no
    // candidate to give way meanwhile.
    waits_[place].store(0, std::memory_order_relaxed);
    asio::post(conn->executor(), [conn] { conn->abort(); });
    return;
  }
  asio::post(conn->executor(), [conn] { conn->start(); });
}

// Room for the connection at `newcomer`: its address's oldest waiting head gives way when the
// address holds too many, and at the cap the connection that has waited longest gives way.
// False when the cap is reached and no connection may give way to this one (it is from another
// machine and every connection that waits is a loopback one); every connection that waits
// counts, at the cap with none, accepting waits for a connection to close.
bool Acceptor::makeRoom(std::size_t newcomer) {
  const Place& p = places_[newcomer];
  if (!p.loopback && remoteOpen_[p.peer.to_string()] > limits_.maxPeerHeads) {
    std::size_t waiting = 0;
    const std::size_t own = oldestWaiting(newcomer, true, &p.peer, &waiting);
    if (own != kNone && waiting >= limits_.maxPeerHeads) giveWay(own);
  }
  if (open_ <= limits_.maxConnections + givingWay_) return true;
  const std::size_t victim = oldestWaiting(newcomer, !p.loopback, nullptr, nullptr);
  if (victim != kNone) {
    giveWay(victim);
    return true;
  }
  if (p.loopback || oldestWaiting(newcomer, false, nullptr, nullptr) == kNone) pauseWithRetry();
  return p.loopback;
}

// The place of the connection that should give way first (giveWayKey), other than `except` and
// those giving way already; only remote ones when `remoteOnly`, only those from `peer` when
// given. `waiting` counts the candidates. kNone when there is none.
std::size_t Acceptor::oldestWaiting(std::size_t except, bool remoteOnly,
                                    const asio::ip::address* peer, std::size_t* waiting) {
  std::size_t best = kNone;
  std::uint64_t bestKey = std::numeric_limits<std::uint64_t>::max();
  std::size_t count = 0;
  for (std::size_t i = 0; i < places_.size(); ++i) {
    const Place& p = places_[i];
    if (!p.used || p.givingWay || i == except || (remoteOnly && p.loopback)) continue;
    if (peer && p.peer != *peer) continue;
    const std::uint64_t key = giveWayKey(waits_[i].load(std::memory_order_relaxed), p.loopback);
    if (key == std::numeric_limits<std::uint64_t>::max()) continue;
    ++count;
    if (key < bestKey) {
      bestKey = key;
      best = i;
    }
  }
  if (waiting) *waiting = count;
  return best;
}

void Acceptor::giveWay(std::size_t place) {
  Place& p = places_[place];
  auto conn = p.conn.lock();
  if (!conn) return;  // closing already
  p.givingWay = true;
  ++givingWay_;
  asio::post(conn->executor(), [conn] { conn->giveWay(); });
}

void Acceptor::keptPlace(std::uint64_t place) {
  asio::post(listener_.get_executor(), [self = shared_from_this(), place] {
    Place& p = self->places_[place];
    if (!p.used || !p.givingWay) return;
    p.givingWay = false;
    --self->givingWay_;
  });
}

void Acceptor::closed(std::uint64_t place) {
  asio::post(listener_.get_executor(), [self = shared_from_this(), place] { self->forget(place); });
}

// A connection is gone: accepting resumes if it had stopped at the cap or the descriptor
// limit; a stop ends when the last one is gone.
void Acceptor::forget(std::uint64_t place) {
  Place& p = places_[place];
  if (!p.used) return;
  if (p.givingWay) --givingWay_;
  if (!p.loopback) {
    auto it = remoteOpen_.find(p.peer.to_string());
    if (it != remoteOpen_.end() && --it->second == 0) remoteOpen_.erase(it);
  }
  p = Place{};
  freePlaces_.push_back(place);
  --open_;
  if (stopping_) return endIfDrained();
  unpause();
}

void Acceptor::stop() {
  if (stopping_) return;
  stopping_ = true;
  error_code ignored;
  listener_.close(ignored);
  retry_.cancel();
  for (Place& p : places_) {
    if (auto conn = p.conn.lock()) asio::post(conn->executor(), [conn] { conn->stop(); });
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
  for (Place& p : places_) {
    if (auto conn = p.conn.lock()) asio::post(conn->executor(), [conn] { conn->abort(); });
  }
  pool_.close();
}

void Acceptor::endIfDrained() {
  if (open_ != 0 || !ended_) return;
  drainTimer_.cancel();
  auto ended = std::move(ended_);
  ended_ = nullptr;
  ended();
}

}  // namespace tll
