#include "service/server_limits.h"

#include <algorithm>

namespace tll {
namespace {

// The process's own: three standard streams, the listener, the signal pipe, the log, accounts
// and token files while they are read, and room to spare.
constexpr std::size_t kProcessDescriptors = 32;
// An I/O thread's event loop: on Linux an epoll descriptor, an eventfd and a timerfd.
constexpr std::size_t kIoThreadDescriptors = 3;
// A worker's lookup at its busiest: a starting tool's four pipe ends, or a journal and the
// folders above it being listed, with room to spare.
constexpr std::size_t kWorkerDescriptors = 8;

}  // namespace

std::size_t descriptorReserve(const ServerLimits& limits) {
  const std::size_t ioThreads =
      limits.ioThreads > 0 ? limits.ioThreads : ServerLimits::kMaxDefaultIoThreads;
  return ServerLimits::kMaxGivingWay + kProcessDescriptors + kIoThreadDescriptors * ioThreads +
         kWorkerDescriptors * limits.workers;
}

std::size_t connectionCapFor(const ServerLimits& limits, std::size_t openFiles) {
  const std::size_t reserve = descriptorReserve(limits);
  const std::size_t left = openFiles > reserve ? openFiles - reserve : 0;
  return std::min(limits.maxConnections, std::max({left, openFiles / 2, std::size_t{1}}));
}

}  // namespace tll
