// Reads the facts of a terminal's session from single journal lines, each given decoded and
// without its line feed: the login line's access point, ping, server build and time, a later
// ping line, a disconnection line, the synchronisation line, the start line's build, and the
// date a journal's file name carries. Pure and linear in the line; every answer is a view into
// the line or a number; nothing throws or allocates, and any bytes are safe (a line cut short
// simply says less). No I/O: the journal reader (identity/journal_reader.h) finds the lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "identity/journal_session.h"
#include "util/local_time.h"

namespace tll {

// When a line was written: the first "HH:MM:SS.mmm" of the line that is a time of day (not
// next to another digit), and the date "YYYY.MM.DD" when one stands just before it, separated
// by spaces or tabs. A mirror's own "HH:MM:SS" prefix, without milliseconds, is not it.
struct LineTime {
  CivilTime time;      // the time of day; the date too when `dated`, else zeros
  bool dated = false;  // the line tells its date
};
std::optional<LineTime> readLineTime(std::string_view line);

// The moment of a line's time: its own date, else the date of `fileDate`; nothing without
// either.
std::optional<CivilTime> journalTimeOf(const LineTime& time, std::optional<CivilTime> fileDate);

// The date of a journal named "YYYYMMDD.log" (".log" in any letter case), given its path with
// '/' or '\' between folders, at midnight; nothing for any other name or an impossible date.
std::optional<CivilTime> journalDateFromFileName(std::string_view path);

// A login line ("'123': authorized on SERVER through ACCESS POINT (ping: 130.83 ms, build
// 5800)"): the access point after "through " up to " (" or the end of the line, the ping of
// "(ping: N ms" and the build of ", build N)", each read after the line's login match, and the
// line's time. Each is absent where the line does not say it whole.
struct LoginLineFacts {
  std::optional<std::string_view> accessPoint;
  std::optional<double> pingMs;
  std::optional<std::int64_t> serverBuild;
  std::optional<LineTime> time;
};
LoginLineFacts readLoginLine(std::string_view line);

// "': ping to current access point NAME is N ms": the access point and the ping; nothing when
// the line is not one or is cut before " ms".
struct PingLineFacts {
  std::string_view accessPoint;
  double pingMs = 0;
};
std::optional<PingLineFacts> readPingLine(std::string_view line);

// "': disconnected from ...": the line's time; nothing when the line is not one or tells no
// time.
std::optional<LineTime> readDisconnectionLine(std::string_view line);

// "': terminal synchronized with COMPANY: ...": the company; nothing when the line is not one
// or is cut before the company's colon.
std::optional<std::string_view> readSynchronisationLine(std::string_view line);

// A start line (terminalStartRe) and its "build N", absent when the number does not fit 64
// bits; nothing when the line is no start line.
struct StartLineFacts {
  std::optional<std::int64_t> build;
};
std::optional<StartLineFacts> readStartLine(std::string_view line);

}  // namespace tll
