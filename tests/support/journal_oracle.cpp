/*
 * Reads a journal as one whole text and pulls the login, session and start facts out of it line by
 * line, as a plain reference result. The raw bytes are decoded first; findActiveLogin then picks
 * the login line and turns its position into a line number. findSession uses that number to split
 * its scan into the lines after the login and the lines before it. Nothing is shared between
 * calls, and a result that holds views is good only while the text passed in lives.
 */
#include "tests/support/journal_oracle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "identity/journal_reader.h"
#include "identity/journal_scan.h"
#include "identity/log_decoding.h"
#include "util/byte_buffer.h"
#include "util/system.h"
#include "util/text_encoding.h"

namespace tll::testing {

std::string decodeLogBytes(std::string_view raw) {
  JournalLayout layout = journalLayout(raw, raw.size());
  // The check covers every byte, so one stray 0xFF near the end of an otherwise valid UTF-8
  // journal switches the whole text to one character per byte.
  if (!layout.utf16() && !utf8Valid(raw)) layout.encoding = JournalEncoding::singleByte;
  ByteBuffer text;
  decodeJournalBytes(raw.substr(layout.begin, layout.end - layout.begin), layout.encoding, false,
                     text);
  return std::string(text.view());
}

std::string decodeJournalText(std::string_view raw) {
  ByteBuffer bytes;
  bytes.resize(raw.size());
  // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!raw.empty()) std::memcpy(bytes.data(), raw.data(), raw.size());
  ByteBuffer scratch;
  return std::string(tll::decodeJournalText(bytes, scratch));
}

std::optional<WholeFileLogin> findActiveLogin(std::string_view text) {
  const std::optional<JournalLogin> login = findLastLoginLine(text);
  if (!login) return std::nullopt;
  // Works only because the line is a view into this same text. For "a\nb\nx" with the login line
  // at "x", the offset is 4 and two line feeds come before it, so lineIndex is 2.
  const std::size_t lineStart = static_cast<std::size_t>(login->line.data() - text.data());
  return WholeFileLogin{login->account, login->line,
                        std::count(text.begin(), text.begin() + lineStart, '\n'),
                        login->afterLastStart};
}

namespace {

// Splits at the same line feeds that findActiveLogin counts, so lineIndex can index the result
// directly. A carriage return stays on its line, empty text gives one empty line, and a final line
// feed adds an empty last line.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find('\n', begin);
    lines.push_back(text.substr(begin, end == std::string_view::npos ? end : end - begin));
    if (end == std::string_view::npos) return lines;
    begin = end + 1;
  }
}

std::string timeText(const std::optional<CivilTime>& t) {
  if (!t) return "-";
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t->year, t->month, t->day,
                t->hour, t->minute, t->second, t->millisecond);
  return out;
}

}  // namespace

std::optional<WholeFileSession> findSession(std::string_view text,
                                            std::optional<CivilTime> fileDate) {
  const std::optional<WholeFileLogin> login = findActiveLogin(text);
  if (!login) return std::nullopt;
  const std::vector<std::string_view> lines = linesOf(text);
  const std::size_t at = static_cast<std::size_t>(login->lineIndex);
  WholeFileSession out;
  JournalSession& s = out.session;
  const LoginLineFacts facts = readLoginLine(lines[at]);
  if (facts.accessPoint) s.accessPoint = keptJournalText(*facts.accessPoint);
  s.pingMs = facts.pingMs;
  s.serverBuild = facts.serverBuild;
  if (facts.time) s.loggedInAt = journalTimeOf(*facts.time, fileDate);
  // The scan runs on past a disconnection to the end of the text. A login at 130.83 ms followed by
  // a ping line of 0.52 ms ends with pingMs 0.52.
  for (std::size_t i = at + 1; i < lines.size(); ++i) {
    if (std::optional<PingLineFacts> ping = readPingLine(lines[i])) {
      s.accessPoint = keptJournalText(ping->accessPoint);
      s.pingMs = ping->pingMs;
    }
    if (std::optional<LineTime> time = readDisconnectionLine(lines[i])) {
      s.disconnectedAt = journalTimeOf(*time, fileDate);
    }
    if (std::optional<std::string_view> broker = readSynchronisationLine(lines[i])) {
      s.broker = keptJournalText(*broker);
    }
  }
  // Stops before the login line, so a start line written after it does not change terminalBuild;
  // findLastStart, by contrast, looks at the whole text.
  for (std::size_t i = 0; i < at; ++i) {
    if (std::optional<StartLineFacts> start = readStartLine(lines[i])) {
      out.startLineFound = true;
      s.terminalBuild = start->build;
    }
  }
  return out;
}

std::optional<StartLineFacts> findLastStart(std::string_view text) {
  std::optional<StartLineFacts> last;
  for (std::string_view line : linesOf(text)) {
    if (std::optional<StartLineFacts> start = readStartLine(line)) last = start;
  }
  return last;
}

std::string describe(const JournalSession& s) {
  std::string out = "ap=" + s.accessPoint.value_or("-");
  char number[64];
  // Seventeen significant digits tell any two different doubles apart, so 0.1 shows as
  // 0.10000000000000001. The -1 only fills the buffer; an absent ping is shown as "-".
  std::snprintf(number, sizeof number, "%.17g", s.pingMs.value_or(-1));
  out += std::string(" ping=") + (s.pingMs ? number : "-");
  out += " in=" + timeText(s.loggedInAt) + " out=" + timeText(s.disconnectedAt);
  out += " tb=" + (s.terminalBuild ? std::to_string(*s.terminalBuild) : "-");
  out += " sb=" + (s.serverBuild ? std::to_string(*s.serverBuild) : "-");
  out += " broker=" + s.broker.value_or("-");
  return out;
}

std::optional<logEvent> parseActiveAccountFromMT4Log(const std::string& logPath) {
  ByteBuffer raw;
  ByteBuffer scratch;
  // Test journals are small; the limit only has to let the largest through.
  constexpr std::size_t kMaxTestJournal = std::size_t{1} << 30;
  if (!readWholeFile(logPath, kMaxTestJournal, raw)) return std::nullopt;
  // The login's views reach into the decoded text, so both buffers must outlive the copies made
  // below.
  std::optional<WholeFileLogin> login = findActiveLogin(tll::decodeJournalText(raw, scratch));
  if (!login) return std::nullopt;
  logEvent ev;
  ev.account = std::string(login->account);
  ev.line = keptJournalText(login->line);
  ev.lineIndex = login->lineIndex;
  ev.logFile = logPath;
  ev.source = login->afterLastStart ? "after_last_start" : "latest_login_fallback";
  return ev;
}

}  // namespace tll::testing
