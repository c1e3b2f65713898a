/*
 * Checks the two steps from a wall-clock time to Unix seconds: localUtcOffsetMinutes finds the
 * offset under the zone in TZ, and unixSecondsOf applies an offset it is given. isValidCivilTime
 * sets the range of times that can be converted.
 */
#include "util/local_time.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scratch.h"

namespace tll {
namespace {

TEST(CivilTime, UnixSecondsAcrossLeapDaysCenturiesAndOffsets) {
  struct Case {
    CivilTime local;
    // Minutes east of UTC, subtracted from the local time. 2026-06-14 02:26:31 read as UTC is
    // 1781403991; at 240 it is 240 * 60 = 14400 seconds less, 1781389591.
    int offsetMinutes;
    std::int64_t unix;
  } cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0, 0},
      {{1969, 12, 31, 23, 59, 59}, 0, -1},
      {{2000, 2, 29, 12, 0, 0}, 0, 951825600},
      {{2000, 3, 1, 0, 0, 0}, 0, 951868800},
      {{2100, 3, 1, 0, 0, 0}, 0, 4107542400},  // 2100 has no leap day
      {{2026, 6, 14, 2, 26, 31}, 240, 1781389591},
      {{2026, 6, 14, 2, 26, 31}, -210, 1781416591},
      {{2026, 6, 14, 2, 26, 31}, 345, 1781383291},
      {{1, 1, 1, 0, 0, 0}, 0, -62135596800},
      {{9999, 12, 31, 23, 59, 59}, 0, 253402300799},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unixSecondsOf(c.local, c.offsetMinutes), c.unix)
        << c.local.year << "-" << c.local.month << "-" << c.local.day << " " << c.offsetMinutes;
  }
}

TEST(CivilTime, RefusesWhatNamesNoMoment) {
  // Second 60 is accepted for leap seconds; 61 is not.
  EXPECT_TRUE(isValidCivilTime({2024, 2, 29, 23, 59, 60}));
  const CivilTime bad[] = {
      {2023, 2, 29, 0, 0, 0}, {1900, 2, 29, 0, 0, 0}, {2024, 4, 31, 0, 0, 0},
      {2024, 13, 1, 0, 0, 0}, {2024, 0, 1, 0, 0, 0},  {2024, 1, 0, 0, 0, 0},
      {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, 0, 60, 0}, {2024, 1, 1, 0, 0, 61},
      {0, 1, 1, 0, 0, 0},     {10000, 1, 1, 0, 0, 0}, {2024, 1, 1, -1, 0, 0},
  };
  for (const CivilTime& t : bad) {
    EXPECT_FALSE(isValidCivilTime(t)) << t.year << "-" << t.month << "-" << t.day << " " << t.hour
                                      << ":" << t.minute << ":" << t.second;
    // An impossible date gives no offset; it is not rolled over as mktime would do, turning April
    // 31 into May 1.
    EXPECT_EQ(localUtcOffsetMinutes(t), std::nullopt);
  }
}

// The system's rules for the zone TZ names; zones written as POSIX rules need no zone database.
TEST(LocalUtcOffset, TheZoneRulesInForceAtThatMoment) {
  struct Case {
    // POSIX counts hours west of UTC as positive, the reverse of offsetMinutes: GST-4 is 240 and
    // NST3:30 is -210. The two March 8 cases are one second apart, since the clock jumps from 2:00
    // to 3:00.
    const char* zone;
    CivilTime local;
    int offsetMinutes;
  } cases[] = {
      {"UTC0", {2026, 6, 14, 2, 26, 31}, 0},
      {"GST-4", {2026, 6, 14, 2, 26, 31}, 240},
      {"NPT-5:45", {2026, 1, 1, 0, 0, 0}, 345},
      {"NST3:30", {2026, 1, 1, 0, 0, 0}, -210},
      // Daylight saving time from the second Sunday of March to the first Sunday of November.
      {"EST5EDT,M3.2.0,M11.1.0", {2026, 1, 15, 12, 0, 0}, -300},
      {"EST5EDT,M3.2.0,M11.1.0", {2026, 7, 15, 12, 0, 0}, -240},
      {"EST5EDT,M3.2.0,M11.1.0", {2026, 3, 8, 1, 59, 59}, -300},
      {"EST5EDT,M3.2.0,M11.1.0", {2026, 3, 8, 3, 0, 0}, -240},
  };
  for (const auto& c : cases) {
    // Set anew for each case before the offset is asked for; a zone remembered from the case
    // before would give a wrong answer.
    testing::ScopedEnv zone("TZ", std::string(c.zone));
    EXPECT_EQ(localUtcOffsetMinutes(c.local), c.offsetMinutes)
        << c.zone << " " << c.local.month << "-" << c.local.day << " " << c.local.hour;
  }
}

}  // namespace
}  // namespace tll
