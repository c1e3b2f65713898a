#include "service/server_limits.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tll {
namespace {

ServerLimits withThreads(unsigned workers, unsigned ioThreads) {
  ServerLimits limits;
  limits.workers = workers;
  limits.ioThreads = ioThreads;
  return limits;
}

ServerLimits withCap(std::size_t maxConnections) {
  ServerLimits limits;
  limits.maxConnections = maxConnections;
  return limits;
}

TEST(ConnectionCap, LeavesTheReserveBesideTheConnections) {
  const ServerLimits defaults;
  // The defaults (8 workers, up to 4 I/O threads) set 364 descriptors aside.
  ASSERT_EQ(descriptorReserve(defaults), 364u);
  struct Case {
    ServerLimits limits;
    std::size_t openFiles;
    std::size_t cap;
  } cases[] = {
      {defaults, 1048576, 10000},  // a usual hard limit: the cap asked for stands
      {defaults, 10364, 10000},    // it just fits
      {defaults, 10363, 9999},
      {defaults, 4096, 3732},
      {defaults, 1024, 660},  // the common soft limit
      {defaults, 600, 300},   // a reserve of more than half leaves half
      {defaults, 1, 1},
      {defaults, 0, 1},
      {withCap(100), 1024, 100},  // a cap set below what is left stands
      // Every worker and I/O thread widens the reserve: 256 + 32 + 64 * 3 + 256 * 8 = 2528.
      {withThreads(256, 64), 8192, 5664},
      {withThreads(256, 64), 4096, 2048},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(connectionCapFor(c.limits, c.openFiles), c.cap)
        << c.openFiles << " open files, " << c.limits.workers << " workers";
  }
}

TEST(ConnectionCap, NeverCrowdsTheReserveAndGrowsWithTheLimit) {
  const ServerLimits defaults;
  const std::size_t reserve = descriptorReserve(defaults);
  std::size_t previous = 0;
  for (std::size_t openFiles = 0; openFiles < 12000; openFiles += 7) {
    const std::size_t cap = connectionCapFor(defaults, openFiles);
    EXPECT_TRUE(cap + reserve <= openFiles || cap == std::max<std::size_t>(openFiles / 2, 1))
        << openFiles;
    EXPECT_GE(cap, previous) << openFiles;
    EXPECT_LE(cap, defaults.maxConnections) << openFiles;
    previous = cap;
  }
}

}  // namespace
}  // namespace tll
