// The whole-file reading of a journal, which the tests and fuzz targets hold the journal reader
// (identity/journal_reader.h) to: the file read at once, decoded whole, and searched for its
// last login line, with the line's number besides. The system itself never reads a journal this
// way; it is built from the same decoding and search (identity/log_decoding.h,
// identity/journal_scan.h) so that only the reading in pieces differs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "identity/journal_session.h"
#include "identity/session_lines.h"

namespace tll::testing {

// A whole journal's text, U+0000 kept: the layout its first bytes tell (journalLayout), then
// UTF-16 decoded unit by unit, UTF-8 passed unchanged (a UTF-8 byte-order mark included) when
// utf8Valid holds for every byte, else one character per byte.
std::string decodeLogBytes(std::string_view raw);

// decodeJournalText of identity/log_decoding.h (U+0000 removed) for one text at hand, with
// buffers of its own.
std::string decodeJournalText(std::string_view raw);

// The chosen login line of a whole text (findLastLoginLine), and the number of line feeds
// before it.
struct WholeFileLogin {
  std::string_view account;
  std::string_view line;
  std::int64_t lineIndex = 0;
  bool afterLastStart = true;
};
std::optional<WholeFileLogin> findActiveLogin(std::string_view text);

// The session of a whole text's chosen login line, line by line: the login line's facts, then
// every later line in order (each ping, disconnection and synchronisation line that reads
// replaces the one before), then every earlier line in order (each start line replaces the one
// before). Times without a date of their own take `fileDate`. Access point and broker are kept
// as keptJournalText (identity/journal_reader.h) keeps them.
struct WholeFileSession {
  JournalSession session;
  bool startLineFound = false;
};
std::optional<WholeFileSession> findSession(std::string_view text,
                                            std::optional<CivilTime> fileDate);

// The last start line of a whole text.
std::optional<StartLineFacts> findLastStart(std::string_view text);

// A session's facts as one line of text, for comparing and showing in failures.
std::string describe(const JournalSession& session);

// One login line found in one journal file.
struct logEvent {
  std::string account;
  std::string line;  // as keptJournalText keeps it
  std::int64_t lineIndex = 0;
  std::string logFile;
  std::string source;  // "after_last_start" or "latest_login_fallback"
};

// The chosen login line of the file at logPath: the file read whole, decoded (decodeJournalText),
// and findActiveLogin. Nothing for an unreadable file or a file without login lines.
std::optional<logEvent> parseActiveAccountFromMT4Log(const std::string& logPath);

}  // namespace tll::testing
