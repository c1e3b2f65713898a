// Finds the login line of one journal file without holding the file: reads it from its end in
// pieces of a bounded size, decodes and scans each piece while it is in cache, and
// stops at the first login line met, which is the file's last. This is the only way the system
// reads a journal. The answer is the one that decoding the whole file (decodeJournalText) and
// searching it at once (findLastLoginLine) gives, its texts kept as keptJournalText keeps them,
// which the tests hold it to. The bytes come through JournalBytes, so tests feed them from
// memory in pieces of any size. Its memory is a few pieces and the longest line met: a line is
// searched whole, so a line of many pieces is held whole while it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "identity/journal_session.h"
#include "identity/line_carry.h"
#include "identity/log_decoding.h"
#include "identity/session_lines.h"
#include "util/byte_buffer.h"

namespace tll {

// Pieces of this many bytes are read and decoded at a time: a piece and its decoded text (at
// most one and a half times as long) stay within a core's second-level cache, and a journal of
// a few MiB costs a handful of reads. Against 64 KiB, this size needs a quarter of the system
// calls and makes a lookup that reads every journal about a fifth faster.
inline constexpr std::size_t kJournalPiece = 256 << 10;

// Text kept from a journal's lines for an answer (the login line, which a lookup and a pass
// show as evidence_line and read server_name from, and the access point and broker of the
// session's lines) is at most this many bytes. A terminal writes lines of a few hundred bytes;
// only a damaged or forged journal holds longer ones, and without a cut a login line of 50 MB
// went whole into every answer that shows it, up to six times its size once escaped ("<" is
// written "\u003c").
inline constexpr std::size_t kMaxKeptJournalText = 4096;

// What is kept of a text read from a journal line: its first kMaxKeptJournalText bytes at most,
// cut at a character boundary (utf8Prefix of util/text_encoding.h), nothing appended. The
// kept text is thus always the start of what the journal says; the line's end (its carriage
// return) is missing from a line that was cut.
std::string keptJournalText(std::string_view text);

// The chosen login line of one journal: what findLastLoginLine tells, in storage of its own,
// and, when the session was read too, what the lines of its session say.
struct JournalFinding {
  std::string account;
  // The line as decoded, a carriage return at its end included, as keptJournalText keeps it.
  std::string line;
  bool afterLastStart = true;
  // Session reads only. The login line's facts; the newest ping line, disconnection line and
  // synchronisation line after it (session_lines.h: the newest line of each kind that reads);
  // the build of the last start line before it, when startLineFound.
  JournalSession session;
  bool startLineFound = false;
};

// The bytes of one file, read at any offset.
class JournalBytes {
 public:
  virtual ~JournalBytes() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly n bytes at `offset` into buf; false when it cannot.
  virtual bool readAt(std::uint64_t offset, char* buf, std::size_t n) = 0;
};

// Storage a thread keeps from file to file: a piece's bytes, its decoded text, and the start
// of a line whose end was in the piece read before (it grows only with the longest line met).
struct JournalReadBuffers {
  ByteBuffer piece;
  ByteBuffer text;
  LineCarry carry;
};

// The login line of the journal whose bytes `bytes` gives, read in pieces of `pieceSize`
// bytes (at least 1; rounded down to an even count, at least 2, for UTF-16). Nothing when the
// journal has no login line or a read fails. A file no longer than one piece is read whole.
// Reads beyond the login line's piece only what the answer depends on: the first bytes for the
// encoding, the rest of the line, and, for a file that is not UTF-16 and holds bytes from 0x80
// on where the answer was found, every byte, to tell UTF-8 from one character per byte.
std::optional<JournalFinding> findJournalLogin(JournalBytes& bytes, JournalReadBuffers& buffers,
                                               std::size_t pieceSize = kJournalPiece);

// The same for the file at `path`; nothing when it cannot be opened as a regular file.
std::optional<JournalFinding> findJournalLogin(const std::string& path,
                                               JournalReadBuffers& buffers);

// findJournalLogin, and the session of the login line: the lines after it, met first, and
// those before it back to the last start line before it, where the reading stops (the file's
// start when there is none). Times without a date of their own take `fileDate`. Memory stays
// that of findJournalLogin: the facts are read from each piece while it is at hand.
std::optional<JournalFinding> findJournalSession(JournalBytes& bytes, JournalReadBuffers& buffers,
                                                 std::optional<CivilTime> fileDate,
                                                 std::size_t pieceSize = kJournalPiece);
// The same for the file at `path`, with the date of its name (journalDateFromFileName).
std::optional<JournalFinding> findJournalSession(const std::string& path,
                                                 JournalReadBuffers& buffers);

// The last start line of a journal, read from its end in pieces; nothing when it has none or a
// read fails.
std::optional<StartLineFacts> findLastStartLine(JournalBytes& bytes, JournalReadBuffers& buffers,
                                                std::size_t pieceSize = kJournalPiece);
std::optional<StartLineFacts> findLastStartLine(const std::string& path,
                                                JournalReadBuffers& buffers);

// The journal index's reading (identity/journal_index.h): what whole stretches of a journal
// say, so that what a file said before it grew, and what the bytes appended since say, combine
// into what the whole file says.

// A stretch of a journal's bytes, [begin, end), decoded as `encoding`. For UTF-16 both ends lie
// a whole number of code units from the text's start.
struct JournalStretch {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  JournalEncoding encoding = JournalEncoding::utf8;
};

// What the lines of a stretch say: its last login line with that login's session as
// findJournalSession reads it (the start line before the login, and the facts of the lines
// after it, looked for within the stretch only), the newest ping, disconnection and
// synchronisation facts of a stretch without a login line (only when asked for: they count only
// for lines that follow a login line), and its last start line.
struct JournalDigest {
  std::optional<JournalFinding> login;
  JournalSession later;  // no login line only; each fact present where a line told it
  std::optional<StartLineFacts> lastStart;
};

// The digest of `stretch` (empty for an empty stretch), whose times without a date take
// `fileDate`'s, with `later` gathered when laterFacts is set; nothing when a read fails. Sets
// sawHigh when a byte from 0x80 on was met in what was read of a stretch that is not UTF-16 (not
// every byte is read: the reading stops once the login line and the start line before it are
// found).
std::optional<JournalDigest> readJournalDigest(JournalBytes& bytes, const JournalStretch& stretch,
                                               std::optional<CivilTime> fileDate, bool laterFacts,
                                               JournalReadBuffers& buffers, bool& sawHigh,
                                               std::size_t pieceSize = kJournalPiece);

// Whether bytes[begin, end) are UTF-8 (utf8Valid); nothing when a read fails.
std::optional<bool> utf8ValidBytes(JournalBytes& bytes, std::uint64_t begin, std::uint64_t end,
                                   JournalReadBuffers& buffers,
                                   std::size_t pieceSize = kJournalPiece);

// Where the stretch's last line feed ends: the offset just after it, stretch.begin when the
// stretch holds none; nothing when a read fails.
std::optional<std::uint64_t> lastLineEnd(JournalBytes& bytes, const JournalStretch& stretch,
                                         JournalReadBuffers& buffers,
                                         std::size_t pieceSize = kJournalPiece);

}  // namespace tll
