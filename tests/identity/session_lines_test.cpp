/*
 * Feeds sample journal lines to the line readers and compares each result with an expected text.
 * The two show overloads turn an optional result into such a text, "-" when it is empty, so a
 * table row can hold its expectations as plain strings. Access points and company names come back
 * as views, at least the access point into the line that was read, so that line has to outlive the
 * facts. The last test cuts one login line at every length to check that a partial line gives no
 * false value and no view outside it.
 */
#include "identity/session_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace tll {
namespace {

// Preferred over the template below for line times, being a plain function. The date is printed
// only when dated is set, so an undated time shows as "02:26:31.796" whatever its year, month and
// day hold.
std::string show(const std::optional<LineTime>& t) {
  if (!t) return "-";
  char out[48];
  const CivilTime& c = t->time;
  std::snprintf(out, sizeof out, "%02d:%02d:%02d.%03d", c.hour, c.minute, c.second,
                c.millisecond);
  std::string s = out;
  if (t->dated) {
    // The buffer can be reused because s already holds its own copy of the time.
    std::snprintf(out, sizeof out, "%04d-%02d-%02d ", c.year, c.month, c.day);
    s = out + s;
  }
  return s;
}

// Views get brackets so that an empty one, "[]", differs from no value, "-", and stray spaces at
// either end show up in a failure.
template <typename T>
std::string show(const std::optional<T>& v) {
  if (!v) return "-";
  // The choice has to be made at compile time: the cast to double below would not compile for a
  // view.
  if constexpr (std::is_same_v<T, std::string_view>) {
    return "[" + std::string(*v) + "]";
  } else {
    char out[48];
    // Fifteen significant digits bring back a short decimal as it was written: 130.83 prints as
    // "130.83" and the integer 5800 as "5800".
    std::snprintf(out, sizeof out, "%.15g", static_cast<double>(*v));
    return out;
  }
}

// Each fact stands or falls alone. A ping needs its unit, so "(ping: 88.1" gives none, and a build
// needs its closing bracket, so "build 58" at the cut is not taken for a whole number. A number
// that does not fit leaves its own field empty while the access point is still read. Without a
// quoted account before the login text, nothing is read.
TEST(ReadLoginLine, ReadsTheShapesTerminalsWrite) {
  struct Case {
    std::string line;
    std::string accessPoint, ping, serverBuild, time;
  } cases[] = {
      {"DJ\t0\t02:26:31.796\tNetwork\t'1033669': authorized on Capital.ComMena-Demo through "
       "Access Point 2 (ping: 130.83 ms, build 5800)\r",
       "[Access Point 2]", "130.83", "5800", "02:26:31.796"},
      {"KQ\t0\t02:25:45.288\tNetwork\t'1033669': authorized on Capital.ComMena-Demo through "
       "Access Point 2\r",
       "[Access Point 2]", "-", "-", "02:25:45.288"},
      // Mirrored into a container's log behind the mirror's own prefix, whose time has no
      // milliseconds.
      {"18:04:09 [mt4] 0   18:04:09.284   '176428789': login on MetaQuotes-Demo through Access "
       "Point 5 (ping: 156.15 ms)",
       "[Access Point 5]", "156.15", "-", "18:04:09.284"},
      // Cut by the person who pasted it.
      {"HH\t0\t16:12:28.730\tNetwork\t'277656700': authorized on Exness-MT5Trial5 through "
       "Access Point #3 (ping: 88.11 ms, build ...",
       "[Access Point #3]", "88.11", "-", "16:12:28.730"},
      {"0\t16:12:28.730\t'1': authorized on X through AP (ping: 88.1", "[AP]", "-", "-",
       "16:12:28.730"},
      {"0\t16:12:28.730\t'1': authorized on X through AP (ping: 9 ms, build 58", "[AP]", "9", "-",
       "16:12:28.730"},
      {"2025.08.28 16:06:47.478    Network    '7': login datacenter on Main", "-", "-", "-",
       "2025-08-28 16:06:47.478"},
      {"'7': login on Main through ", "-", "-", "-", "-"},
      // Numbers that fit no double or no 64 bits.
      {"'7': login on M through A (ping: 1" + std::string(400, '0') + " ms, build " +
           std::string(30, '9') + ")",
       "[A]", "-", "-", "-"},
      {"'7': login on M through A (ping: 0.5e3 ms, build -1)", "[A]", "-", "-", "-"},
      {"no login here through A (ping: 5 ms, build 3)", "-", "-", "-", "-"},
  };
  // The reference matters: the views in f point into the line held by the table, which outlives
  // them.
  for (const Case& c : cases) {
    const LoginLineFacts f = readLoginLine(c.line);
    EXPECT_EQ(show(f.accessPoint), c.accessPoint) << c.line;
    EXPECT_EQ(show(f.pingMs), c.ping) << c.line;
    EXPECT_EQ(show(f.serverBuild), c.serverBuild) << c.line;
    EXPECT_EQ(show(f.time), c.time) << c.line;
  }
}

// A digit touching either end of a time rules it out, as in "112:00:00.000" and "12:00:00.0001".
// An impossible time is passed over for the next one, so 24:00:00.000 gives way to 23:59:59.999.
// An impossible date is dropped while its time is kept.
TEST(ReadLineTime, TakesTheFirstTimeWithMillisecondsAndADateJustBeforeIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"IK\t0\t02:31:12.331\tNetwork\tx", "02:31:12.331"},
      {"2025.08.28 16:06:47.478    Network", "2025-08-28 16:06:47.478"},
      {"2025.08.28\t\t16:06:47.478", "2025-08-28 16:06:47.478"},
      {"2025.08.2816:06:47.478", "-"},              // digits run together
      {"2024.02.30 16:06:47.478", "16:06:47.478"},  // no such date
      {"2024.02.29 00:00:00.000", "2024-02-29 00:00:00.000"},
      {"2023.02.29 00:00:00.000", "00:00:00.000"},
      {"24:00:00.000 23:59:59.999", "23:59:59.999"},
      {"112:00:00.000 12:00:00.0001 7:00:00.000", "-"},
      {"12:00:00.00", "-"},
      {"", "-"},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(show(readLineTime(line)), want) << line;

  // Only the date is given here; the time of day has to come from the line.
  const CivilTime fileDate{2026, 6, 14};
  const std::optional<CivilTime> fromFile =
      journalTimeOf(*readLineTime("02:26:31.796"), fileDate);
  ASSERT_TRUE(fromFile.has_value());
  // Packs the date into one number for a single comparison: 2026 * 10000 + 6 * 100 + 14 =
  // 20260614.
  EXPECT_EQ(fromFile->year * 10000 + fromFile->month * 100 + fromFile->day, 20260614);
  EXPECT_EQ(fromFile->millisecond, 796);
  // A date in the line wins over the file's date.
  const std::optional<CivilTime> own =
      journalTimeOf(*readLineTime("2025.08.28 16:06:47.478"), fileDate);
  EXPECT_EQ(own->year * 10000 + own->month * 100 + own->day, 20250828);
  // With a date from neither the line nor the file there is no moment to return.
  EXPECT_FALSE(journalTimeOf(*readLineTime("02:26:31.796"), std::nullopt).has_value());
}

// The name must be eight digits and ".log" in either case, with nothing before or after, and the
// digits must form a real date: 2024 has a 29 February, 2023 has none, and 20261314 has month 13.
TEST(JournalDateFromFileName, ReadsOnlyADayJournalsName) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Users\\u\\AppData\\logs\\20260614.log", "2026-06-14"},
      {"/var/logs/20240229.LOG", "2024-02-29"},
      {"20240229.log", "2024-02-29"},
      {"/logs/20230229.log", "-"},
      {"/logs/20261314.log", "-"},
      {"/logs/x20260614.log", "-"},
      {"/logs/20260614.log.bak", "-"},
      {"/logs/2026061.log", "-"},
      {"/logs/", "-"},
  };
  for (const auto& [path, want] : cases) {
    const std::optional<CivilTime> d = journalDateFromFileName(path);
    char got[16] = "-";
    if (d) std::snprintf(got, sizeof got, "%04d-%02d-%02d", d->year, d->month, d->day);
    EXPECT_EQ(got, want) << path;
  }
}

TEST(SessionLines, ReadPingDisconnectionSynchronisationAndStartLines) {
  const std::optional<PingLineFacts> ping = readPingLine(
      "2025.08.28 16:06:47.478    Network    'accountID': ping to current access point Access "
      "Server LIVE MT5 New is 0.52 ms\r");
  ASSERT_TRUE(ping.has_value());
  EXPECT_EQ(ping->accessPoint, "Access Server LIVE MT5 New");
  EXPECT_EQ(ping->pingMs, 0.52);
  // The name itself contains " is ", so the last one before the number has to be taken as the
  // separator.
  const std::optional<PingLineFacts> named =
      readPingLine("'1': ping to current access point this is it is 7 ms");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->accessPoint, "this is it");
  // In turn: no unit after the number, no number, an empty name with text after the unit, and no
  // quoted account.
  for (const char* cut :
       {"'1': ping to current access point AP is 0.5", "'1': ping to current access point AP is ms",
        "'1': ping to current access point  is 3 ms x",
        "ping to current access point AP is 3 ms"}) {
    EXPECT_FALSE(readPingLine(cut).has_value()) << cut;
  }

  EXPECT_EQ(show(readDisconnectionLine(
                "IK\t0\t02:31:12.331\tNetwork\t'1033669': disconnected from Capital.ComMena-Demo")),
            "02:31:12.331");
  // The time is the whole result of this reader, so a line without one looks the same as a line of
  // another kind.
  EXPECT_EQ(show(readDisconnectionLine("'1033669': disconnected from X")), "-");
  EXPECT_EQ(show(readDisconnectionLine("IK\t0\t02:31:12.331\tNetwork\tdisconnected")), "-");

  EXPECT_EQ(show(readSynchronisationLine(
                "FJ\t0\t02:26:32.073\tNetwork\t'1033669': terminal synchronized with Capital Com "
                "Mena Securities Trading L.L.C: 0 positions, 0 orders, 232 symbols, 0 spreads")),
            "[Capital Com Mena Securities Trading L.L.C]");
  // Without the ": 0 positions" part the name may have been cut short, so none is returned; an
  // empty name is refused as well.
  EXPECT_EQ(show(readSynchronisationLine("'1': terminal synchronized with Cut Ltd")), "-");
  EXPECT_EQ(show(readSynchronisationLine("'1': terminal synchronized with : 0 positions")), "-");

  // isStart is kept apart from build because a start line may have no usable build: 25 nines
  // exceed 64 bits, yet the line still counts. The second row spells "started" with U+017F, the
  // long s, which matches "s" when case is ignored.
  struct Start {
    std::string line;
    bool isStart;
    std::string build;
  } starts[] = {
      {"CO\t0\t02:24:54.735\tTerminal\tMetaTrader 5 x64 build 5833 started for MetaQuotes Ltd.",
       true, "5833"},
      {"0\t00:00:00.000\tmetatrader 4 BUILD 1420 \xC5\xBFtarted", true, "1420"},
      {"MetaTrader 5 x64 build " + std::string(25, '9') + " started", true, "-"},
      {"MetaTrader 5 x64 build 5833 start", false, "-"},
  };
  for (const Start& s : starts) {
    const std::optional<StartLineFacts> start = readStartLine(s.line);
    ASSERT_EQ(start.has_value(), s.isStart) << s.line;
    if (start) {
      EXPECT_EQ(show(start->build), s.build) << s.line;
    }
  }
}

// Any bytes, cut anywhere: the readers answer without reading past the line.
TEST(SessionLines, SafeOnEveryPrefixOfARealLine) {
  const std::string line =
      "2025.08.28 02:26:31.796\tNetwork\t'1033669': authorized on Capital.ComMena-Demo through "
      "Access Point 2 (ping: 130.83 ms, build 5800)";
  // Runs from the empty text up to and including the whole line.
  for (std::size_t n = 0; n <= line.size(); ++n) {
    const std::string cut = line.substr(0, n);  // its own storage, so reads past it show
    const LoginLineFacts f = readLoginLine(cut);
    if (f.accessPoint) {
      EXPECT_GE(f.accessPoint->data(), cut.data());
      EXPECT_LE(f.accessPoint->data() + f.accessPoint->size(), cut.data() + cut.size());
    }
    // A missing value passes through value_or; a value that is present must be the full one, so a
    // cut after "build 58" may not yield 58.
    EXPECT_EQ(f.serverBuild.value_or(5800), 5800) << cut;
    EXPECT_EQ(f.pingMs.value_or(130.83), 130.83) << cut;
    // These results are not compared; the calls are here to run the readers over each cut.
    readPingLine(cut);
    readSynchronisationLine(cut);
    readStartLine(cut);
  }
}

}  // namespace
}  // namespace tll
