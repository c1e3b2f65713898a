/*
 * Turns single journal lines, and a journal's file name, into times and facts. Small
 * position-based readers in the unnamed namespace check bounds and digits and return nothing on a
 * mismatch. The exported functions find a phrase or pattern in the line and hand the text after it
 * to those readers. A time read from a line may lack a date, which journalTimeOf then takes from
 * the file name's date. Nothing is kept between calls.
 */
#include "identity/session_lines.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "identity/patterns.h"
#include "util/text.h"  // isDigit

namespace tll {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The value of the digits line[i, i + n), all of which must be digits.
bool digitsAt(std::string_view line, std::size_t i, std::size_t n, int& value) {
  // The position is tested first because the unsigned subtraction would wrap for an `i` past the
  // end.
  if (i > line.size() || line.size() - i < n) return false;
  value = 0;
  for (std::size_t k = i; k < i + n; ++k) {
    if (!isDigit(line[k])) return false;
    value = value * 10 + (line[k] - '0');
  }
  return true;
}

// A day the month has, in any year from 0 to 9999 that four digits write.
bool validDate(const CivilTime& d) {
  // The month is checked before daysInMonth is called, so that function is given only months 1 to
  // 12.
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= daysInMonth(d.year, d.month);
}

// "HH:MM:SS.mmm" at i, a valid time of day, with no digit right before or after it.
std::optional<LineTime> timeAt(std::string_view line, std::size_t i) {
  constexpr std::size_t kLength = 12;
  // Needs `i` <= line.size(), or the subtraction wraps; readLineTime keeps this by passing a
  // position two before a colon it found.
  if (line.size() - i < kLength || (i > 0 && isDigit(line[i - 1]))) return std::nullopt;
  if (line[i + 2] != ':' || line[i + 5] != ':' || line[i + 8] != '.') return std::nullopt;
  if (i + kLength < line.size() && isDigit(line[i + kLength])) return std::nullopt;
  LineTime t;
  CivilTime& c = t.time;
  if (!digitsAt(line, i, 2, c.hour) || !digitsAt(line, i + 3, 2, c.minute) ||
      !digitsAt(line, i + 6, 2, c.second) || !digitsAt(line, i + 9, 3, c.millisecond)) {
    return std::nullopt;
  }
  // A leap second written as 60 is refused like any other value out of range.
  if (c.hour > 23 || c.minute > 59 || c.second > 59) return std::nullopt;
  return t;
}

// "YYYY.MM.DD" ending at `end` (exclusive), not after a digit, a valid date.
std::optional<CivilTime> dateEndingAt(std::string_view line, std::size_t end) {
  constexpr std::size_t kLength = 10;
  if (end < kLength) return std::nullopt;
  const std::size_t i = end - kLength;
  if ((i > 0 && isDigit(line[i - 1])) || line[i + 4] != '.' || line[i + 7] != '.') {
    return std::nullopt;
  }
  CivilTime d;
  if (!digitsAt(line, i, 4, d.year) || !digitsAt(line, i + 5, 2, d.month) ||
      !digitsAt(line, i + 8, 2, d.day) || !validDate(d)) {
    return std::nullopt;
  }
  return d;
}

// A run of digits at i that fits 64 bits; `end` is set to the position after it.
std::optional<std::int64_t> int64At(std::string_view line, std::size_t i, std::size_t& end) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  bool fits = true;
  end = i;
  while (end < line.size() && isDigit(line[end])) {
    const int digit = line[end] - '0';
    // Tests before multiplying, so `value` never overflows. With 922337203685477580 read so far, a
    // digit 7 gives exactly the maximum and fits, while an 8 lowers the bound to
    // 922337203685477579 and fails. The loop still runs to the last digit, so `end` lies past the
    // whole run even when nothing is returned.
    if (value > (kMax - digit) / 10) fits = false;
    if (fits) value = value * 10 + digit;
    ++end;
  }
  if (end == i || !fits) return std::nullopt;
  return value;
}

// "N ms" or "N.N ms" at i, N a finite number.
std::optional<double> millisecondsAt(std::string_view line, std::size_t i) {
  std::size_t end = i;
  while (end < line.size() && isDigit(line[end])) ++end;
  if (end == i) return std::nullopt;
  if (end < line.size() && line[end] == '.') {
    const std::size_t fraction = ++end;
    while (end < line.size() && isDigit(line[end])) ++end;
    if (end == fraction) return std::nullopt;
  }
  // What follows " ms" is not looked at; `end` is at most the line's size, so substr cannot throw.
  if (line.substr(end, 3) != " ms") return std::nullopt;
  double value = 0;
  const auto [ptr, ec] =
      std::from_chars(line.data() + i, line.data() + end, value, std::chars_format::fixed);
  // A digit run too large for a double is reported through `ec` and gives nothing.
  if (ec != std::errc() || ptr != line.data() + end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string_view trimEnd(std::string_view s) {
  while (!s.empty() && isPatternSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The text after `marker` in line, when the marker occurs.
std::optional<std::string_view> after(std::string_view line, std::string_view marker,
                                      std::size_t from = 0) {
  const std::size_t at = line.find(marker, from);
  if (at == npos) return std::nullopt;
  return line.substr(at + marker.size());
}

}  // namespace

std::optional<LineTime> readLineTime(std::string_view line) {
  // Tries each colon as the one between hour and minute, so colons earlier in the line are passed
  // over until a full time fits.
  for (std::size_t i = line.find(':'); i != npos; i = line.find(':', i + 1)) {
    // Two hour digits must stand before the colon; without this test `i - 2` would wrap.
    if (i < 2) continue;
    std::optional<LineTime> t = timeAt(line, i - 2);
    if (!t) continue;
    std::size_t end = i - 2;
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    // In "2024.01.15 12:34:56.789" the colon is at 13, the time starts at 11 and `end` moves back
    // to 10, where the date ends. Text there that is no valid date leaves the time undated but
    // still returned.
    if (end < i - 2) {
      if (const std::optional<CivilTime> date = dateEndingAt(line, end)) {
        t->time.year = date->year;
        t->time.month = date->month;
        t->time.day = date->day;
        t->dated = true;
      }
    }
    return t;
  }
  return std::nullopt;
}

std::optional<CivilTime> journalTimeOf(const LineTime& time, std::optional<CivilTime> fileDate) {
  // The line's own date wins over the file's.
  if (time.dated) return time.time;
  if (!fileDate) return std::nullopt;
  CivilTime t = time.time;
  t.year = fileDate->year;
  t.month = fileDate->month;
  t.day = fileDate->day;
  return t;
}

std::optional<CivilTime> journalDateFromFileName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == npos ? path : path.substr(slash + 1);
  // Exactly eight characters and ".log" in any letter case, such as "20240115.log"; a name with a
  // prefix or suffix has no date.
  if (name.size() != 12 || name[8] != '.' || (name[9] | 0x20) != 'l' || (name[10] | 0x20) != 'o' ||
      (name[11] | 0x20) != 'g') {
    return std::nullopt;
  }
  CivilTime d;
  if (!digitsAt(name, 0, 4, d.year) || !digitsAt(name, 4, 2, d.month) ||
      !digitsAt(name, 6, 2, d.day) || !validDate(d)) {
    return std::nullopt;
  }
  return d;
}

LoginLineFacts readLoginLine(std::string_view line) {
  LoginLineFacts facts;
  // Read before the login match, so a line without a login still yields its time.
  facts.time = readLineTime(line);
  const std::optional<LoginMatch> login = terminalLoginRe.find(line);
  if (!login) return facts;
  const std::string_view rest = line.substr(login->end);
  if (std::optional<std::string_view> through = after(rest, " through ")) {
    // Without " (" the find gives npos and the name runs to the end of the line.
    const std::string_view name = trimEnd(through->substr(0, through->find(" (")));
    if (!name.empty()) facts.accessPoint = name;
  }
  if (const std::size_t ping = rest.find("(ping: "); ping != npos) {
    facts.pingMs = millisecondsAt(rest, ping + 7);
  }
  if (const std::size_t build = rest.find(", build "); build != npos) {
    std::size_t end = 0;
    std::optional<std::int64_t> number = int64At(rest, build + 8, end);
    // The closing parenthesis must follow the digits directly; "build 4150)" counts, "build 4150
    // x)" does not.
    if (number && end < rest.size() && rest[end] == ')') facts.serverBuild = number;
  }
  return facts;
}

std::optional<PingLineFacts> readPingLine(std::string_view line) {
  const std::optional<std::string_view> rest = after(line, "': ping to current access point ");
  if (!rest) return std::nullopt;
  // The name may hold " is " itself: the last one ends it.
  const std::size_t is = rest->rfind(" is ");
  // A position of 0 would mean an empty name.
  if (is == npos || is == 0) return std::nullopt;
  const std::optional<double> ms = millisecondsAt(*rest, is + 4);
  if (!ms) return std::nullopt;
  return PingLineFacts{rest->substr(0, is), *ms};
}

std::optional<LineTime> readDisconnectionLine(std::string_view line) {
  if (line.find("': disconnected from ") == npos) return std::nullopt;
  // Nothing also comes back for a disconnection line that holds no readable time.
  return readLineTime(line);
}

std::optional<std::string_view> readSynchronisationLine(std::string_view line) {
  const std::optional<std::string_view> rest = after(line, "': terminal synchronized with ");
  if (!rest) return std::nullopt;
  const std::size_t colon = rest->find(": ");
  // The first colon followed by a space ends the name, so a colon inside it with no space after it
  // is kept. The returned view points into the caller's line, which must outlive it.
  if (colon == npos || colon == 0) return std::nullopt;
  return rest->substr(0, colon);
}

std::optional<StartLineFacts> readStartLine(std::string_view line) {
  const std::optional<std::string_view> digits = terminalStartRe.build(line);
  if (!digits) return std::nullopt;
  std::size_t end = 0;
  // A build number too large for 64 bits leaves the build empty, yet the line still counts as a
  // start line.
  return StartLineFacts{int64At(*digits, 0, end)};
}

}  // namespace tll
