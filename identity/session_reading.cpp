/*
 * Turns blocks of journal text into session facts: a byte search finds a candidate line,
 * lineAround widens the hit to the whole line, and a reader from session_lines.h parses it. Within
 * a block the last readable line wins; across blocks the first to yield a fact wins, because a
 * private flag then closes that kind. That is why later lines must arrive newest block first.
 */
#include "identity/session_reading.h"

#include <algorithm>
#include <utility>

#include "identity/journal_reader.h"  // keptJournalText
#include "identity/patterns.h"
#include "identity/session_lines.h"
#include "util/byte_search.h"

namespace tll {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Texts that every line of one kind holds.
constexpr std::string_view kPingMarker = "': ping to current access point ";
constexpr std::string_view kDisconnectionMarker = "': disconnected from ";
constexpr std::string_view kSynchronisationMarker = "': terminal synchronized with ";

std::string_view lineAround(std::string_view lines, std::size_t at) {
  // At offset 0 there is nothing before the hit, and `at - 1` would wrap round and make rfind
  // search the whole text. In "ab\ncd" with `at` 4, the line feed at 2 gives begin 3 and the
  // result "cd".
  const std::size_t lineFeed = at == 0 ? npos : lines.rfind('\n', at - 1);
  const std::size_t begin = lineFeed == npos ? 0 : lineFeed + 1;
  const std::size_t end = std::min(lines.find('\n', at), lines.size());
  return lines.substr(begin, end - begin);
}

// What `read` reads from the last of the lines holding `marker` that it reads, if any.
template <typename Read>
auto lastReading(std::string_view lines, std::string_view marker, Read read)
    -> decltype(read(lines)) {
  decltype(read(lines)) last;
  for (std::size_t at = findBytes(lines, marker, 0); at != npos;) {
    const std::string_view line = lineAround(lines, at);
    // A line that holds the marker but does not read leaves the earlier reading in place.
    if (auto facts = read(line)) last = std::move(facts);
    // The search resumes at the line's end, so a marker repeated within one line does not have it
    // read twice. The pointer difference is valid only because `line` is a view into `lines`.
    at = findBytes(lines, marker,
                   static_cast<std::size_t>(line.data() + line.size() - lines.data()));
  }
  return last;
}

}  // namespace

void SessionReading::takeLaterLines(std::string_view lines) {
  if (!havePing_) {
    if (const std::optional<PingLineFacts> ping = lastReading(lines, kPingMarker, readPingLine)) {
      session.accessPoint = keptJournalText(ping->accessPoint);
      session.pingMs = ping->pingMs;
      havePing_ = true;
    }
  }
  if (!haveDisconnection_) {
    if (const std::optional<LineTime> time =
            lastReading(lines, kDisconnectionMarker, readDisconnectionLine)) {
      // The flag is set even when the time has no date and the moment stays absent, so an older
      // disconnection never stands in for the newest.
      session.disconnectedAt = journalTimeOf(*time, fileDate_);
      haveDisconnection_ = true;
    }
  }
  if (!haveBroker_) {
    if (const std::optional<std::string_view> broker =
            lastReading(lines, kSynchronisationMarker, readSynchronisationLine)) {
      session.broker = keptJournalText(*broker);
      haveBroker_ = true;
    }
  }
}

void SessionReading::takeLoginLine(std::string_view line) {
  const LoginLineFacts login = readLoginLine(line);
  if (login.time) session.loggedInAt = journalTimeOf(*login.time, fileDate_);
  session.serverBuild = login.serverBuild;
  // The login line's ping does not set `havePing_`, so a ping line taken afterwards still replaces
  // it.
  if (havePing_) return;
  if (login.accessPoint) session.accessPoint = keptJournalText(*login.accessPoint);
  session.pingMs = login.pingMs;
}

std::optional<StartLineFacts> lastStartLineIn(std::string_view lines) {
  std::size_t last = npos;
  for (std::size_t at = terminalStartRe.findInLinesFrom(lines, 0); at != npos;) {
    last = at;
    const std::size_t lineEnd = lines.find('\n', at);
    if (lineEnd == npos) break;
    at = terminalStartRe.findInLinesFrom(lines, lineEnd + 1);
  }
  if (last == npos) return std::nullopt;
  // A line the search matched but the reader rejects still counts as a start, with its build
  // absent.
  if (std::optional<StartLineFacts> start = readStartLine(lineAround(lines, last))) return start;
  return StartLineFacts{};
}

bool SessionReading::takeEarlierLines(std::string_view lines) {
  const std::optional<StartLineFacts> start = lastStartLineIn(lines);
  if (!start) return false;
  startFound = true;
  session.terminalBuild = start->build;
  return true;
}

}  // namespace tll
