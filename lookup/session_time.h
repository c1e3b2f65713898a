// A moment of a terminal's journal, which the terminal writes on the machine's wall clock
// without an offset, placed on the time line: the UTC offset the machine's clock had at that
// moment, and the moment's two written forms, RFC 3339 text (GET /terminals) and Unix seconds
// (GET /metrics). Pure, except zonedTime, which asks the view for the offset.
#pragma once

#include <optional>
#include <string>

#include "discovery/machine.h"
#include "identity/journal_session.h"

namespace tll {

struct ZonedTime {
  CivilTime local;
  int offsetMinutes = 0;  // east of UTC
};

// `local` with the offset the machine's zone rules give for it; nothing when it names no
// moment (isValidCivilTime, milliseconds 0 to 999) or the offset cannot be told.
std::optional<ZonedTime> zonedTime(MachineView& machine, const CivilTime& local);

// "2026-06-14T02:26:31.796+04:00": the wall-clock time with its milliseconds and the offset as
// a sign, hours and minutes ("+00:00" for UTC, "-03:30", "+05:45").
std::string rfc3339Text(const ZonedTime& time);

// The seconds from 1970-01-01 00:00 UTC, milliseconds as the fraction.
double unixTimeOf(const ZonedTime& time);

}  // namespace tll
