/*
 * Pins the line format through logLine with fixed times, then drives LogFile on a real scratch
 * folder, where stamps vary and checks rely on suffixes and sizes.
 */
#include "agent/log_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scratch.h"
#include "util/system.h"

namespace tll {
namespace {

using namespace std::chrono;

TEST(LogFile, StampsEachLineWithItsUtcTime) {
  // The 999 ms are dropped, not rounded up, so the stamp stays at :02.
  EXPECT_EQ(logLine("started", sys_days(year(2026) / 12 / 15) + hours(9) + minutes(5) + seconds(2) +
                                   milliseconds(999)),
            "2026-12-15T09:05:02Z started\n");
  EXPECT_EQ(logLine("", sys_days(year(1970) / 1 / 1)), "1970-01-01T00:00:00Z \n");
}

TEST(LogFile, AppendsCreatesItsFolderAndRotatesOnceAtTheCap) {
  tll::testing::TempDir dir;
  const std::string path = dir.path() + "/logs/service.log";
  LogFile log(path);
  log.write("one");
  log.write("two");
  std::string text = tll::testing::readFile(path).value_or("");
  EXPECT_NE(text.find("Z one\n"), std::string::npos);
  EXPECT_NE(text.find("Z two\n"), std::string::npos);

  // A file at the cap moves to .1 (replacing the older one) before the next line.
  ASSERT_TRUE(appendToFile(path, std::string(kLogRotateBytes, 'x')));
  ASSERT_TRUE(appendToFile(path + ".1", "older"));
  log.write("three");
  // The two early lines plus the filler moved together; leftover "older" text would add 5 bytes.
  EXPECT_EQ(fileSize(path + ".1"), kLogRotateBytes + text.size());
  std::string fresh = tll::testing::readFile(path).value_or("");
  // Stamps have a fixed width, so equal length means the new file holds just this one line.
  EXPECT_EQ(fresh.size(), std::string("2026-12-15T09:05:02Z three\n").size());

  LogFile none(std::nullopt);
  none.write("nowhere");  // no path, no file, no failure
}

}  // namespace
}  // namespace tll
