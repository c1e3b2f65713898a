/*
 * Checks how a local time and its offset become RFC 3339 text and Unix time, and how zonedTime
 * gets that offset from the machine. A fake machine records each time it is asked about, which
 * shows both what is passed on and when no question is put.
 */
#include "lookup/session_time.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_machine.h"

namespace tll {
namespace {

// The offset is subtracted to reach UTC: 02:26:31.796 at +240 minutes lies 14400 seconds before
// the same clock time at offset 0. An offset of -30 has zero whole hours, so its sign must not be
// taken from the hour part.
TEST(SessionTime, Rfc3339WithMillisecondsAndTheOffsetThen) {
  struct Case {
    CivilTime local;
    int offsetMinutes;
    std::string text;
    double unix;
  } cases[] = {
      {{2026, 6, 14, 2, 26, 31, 796}, 240, "2026-06-14T02:26:31.796+04:00", 1781389591.796},
      {{2026, 6, 14, 2, 26, 31, 796}, 0, "2026-06-14T02:26:31.796+00:00", 1781403991.796},
      {{2026, 6, 14, 2, 26, 31, 796}, 345, "2026-06-14T02:26:31.796+05:45", 1781383291.796},
      {{2026, 1, 5, 23, 4, 9, 5}, -210, "2026-01-05T23:04:09.005-03:30", 1767666849.005},
      {{2025, 12, 31, 23, 59, 59, 999}, -300, "2025-12-31T23:59:59.999-05:00", 1767243599.999},
      {{2026, 3, 1, 0, 0, 0, 0}, -30, "2026-03-01T00:00:00.000-00:30", 1772325000},
      {{2026, 3, 1, 0, 0, 0, 0}, 840, "2026-03-01T00:00:00.000+14:00", 1772272800},
  };
  for (const auto& c : cases) {
    const ZonedTime time{c.local, c.offsetMinutes};
    EXPECT_EQ(rfc3339Text(time), c.text);
    EXPECT_EQ(unixTimeOf(time), c.unix) << c.text;
  }
}

TEST(SessionTime, TheOffsetOfEachMomentFromTheMachineNothingWhereItCannotTell) {
  testing::FakeMachine m;
  std::vector<CivilTime> asked;
  // Answers -240 from April to October, -300 in other months, and nothing for 2030.
  m.zone = [&](const CivilTime& t) -> std::optional<int> {
    asked.push_back(t);
    if (t.year == 2030) return std::nullopt;
    return t.month >= 4 && t.month <= 10 ? -240 : -300;
  };
  EXPECT_EQ(rfc3339Text(*zonedTime(m, {2026, 1, 15, 12, 0, 0, 1})),
            "2026-01-15T12:00:00.001-05:00");
  EXPECT_EQ(rfc3339Text(*zonedTime(m, {2026, 7, 15, 12, 0, 0, 1})),
            "2026-07-15T12:00:00.001-04:00");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].month, 7);
  EXPECT_EQ(asked[1].hour, 12);
  EXPECT_EQ(zonedTime(m, {2030, 1, 1, 0, 0, 0, 0}), std::nullopt);
  // No moment: the machine is not asked.
  asked.clear();
  // A day that does not exist, a millisecond past 999 and a default value.
  for (const CivilTime& t : {CivilTime{2026, 2, 29, 0, 0, 0, 0},
                               CivilTime{2026, 1, 1, 0, 0, 0, 1000}, CivilTime{}}) {
    EXPECT_EQ(zonedTime(m, t), std::nullopt) << t.year << "-" << t.month << "-" << t.day;
  }
  EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace tll
