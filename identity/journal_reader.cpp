#include "identity/journal_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "identity/journal_scan.h"
#include "identity/log_decoding.h"
#include "identity/patterns.h"
#include "identity/session_lines.h"
#include "identity/session_reading.h"
#include "util/byte_search.h"
#include "util/system.h"
#include "util/text_encoding.h"  // utf8Valid, utf8Prefix

// Lines never span the scanned regions: each piece's text is scanned from its first line feed
// on, together with the start of the line that the later piece began with (the carry), so a
// region holds whole lines. Reading from the end, the first login line met is the file's last,
// and every start line after it has been met before it.
//
// UTF-16 decodes one code unit at a time (surrogates become U+FFFD each), so pieces that start
// at an even distance from the first code unit decode to exactly the whole text's parts. A file
// that is not UTF-16 is UTF-8 or one character per byte depending on all its bytes; the two
// readings split lines and find login lines alike (the patterns' characters are ASCII), and
// differ only in the text of lines holding bytes from 0x80 on, and in start lines written with
// U+017F for the "s" of "started". So such a file is swept as UTF-8 and, when bytes from 0x80
// on were met and the whole file turns out not to be UTF-8, swept again one byte a character.

namespace tll {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Carried line starts up to this length are appended to the next piece's text; longer ones,
// which only very long lines make, have the piece's text put in front of them instead, so that
// a line of any length is copied a bounded number of times.
constexpr std::size_t kShortCarry = 4096;

// Removes the zero bytes of p[0, n) in place and returns how many bytes are left; sets `high`
// when a byte from 0x80 on occurs.
std::size_t dropNulNotingHigh(char* p, std::size_t n, bool& high) {
  const ByteKinds kinds = byteKindsOf(std::string_view(p, n));
  if (kinds.high) high = true;
  if (!kinds.zero) return n;
  return static_cast<std::size_t>(std::remove(p, p + n, '\0') - p);
}

// Reads bytes[start, start + n) and leaves its text, U+0000 dropped, in b.text. UTF-8 is read
// straight into b.text and checked for bytes from 0x80 on as its zero bytes are dropped.
bool readPieceText(JournalBytes& bytes, std::uint64_t start, std::size_t n,
                   JournalEncoding encoding, JournalReadBuffers& b, bool& high) {
  if (encoding == JournalEncoding::utf8) {
    b.text.resize(n);
    if (!bytes.readAt(start, b.text.data(), n)) return false;
    b.text.resize(dropNulNotingHigh(b.text.data(), n, high));
    return true;
  }
  b.piece.resize(n);
  if (!bytes.readAt(start, b.piece.data(), n)) return false;
  decodeJournalBytes(b.piece.view(), encoding, true, b.text);
  return true;
}

// What a sweep looks for.
enum class Goal {
  login,         // the file's last login line
  session,       // the same, the lines after it, and the last start line before it
  lastStartLine  // the file's last start line
};

// What one sweep from the end of a file towards its start found, region by region.
struct Sweep {
  Sweep(Goal goal, std::optional<CivilTime> fileDate)
      : goal(goal), reading(fileDate), loginMet(goal == Goal::lastStartLine) {}

  // Takes the next region of whole lines, older than those before; true when it is done.
  bool visit(std::string_view region) {
    if (loginMet) return reading.takeEarlierLines(region);
    std::optional<JournalLogin> login = findLastLoginLine(region);
    if (!login) {
      if (goal == Goal::session) reading.takeLaterLines(region);
      noteStartLines(region);
      return false;
    }
    found.emplace();
    found->account = login->account;
    found->line = keptJournalText(login->line);
    found->afterLastStart = login->afterLastStart && !seenStart;
    if (goal == Goal::login) return true;
    loginMet = true;
    const std::size_t lineBegin = static_cast<std::size_t>(login->line.data() - region.data());
    if (keepNewestStart) noteStartLines(region.substr(lineBegin));
    reading.takeLaterLines(region.substr(lineBegin + login->line.size()));
    reading.takeLoginLine(login->line);
    return reading.takeEarlierLines(region.substr(0, lineBegin));
  }

  // Notes whether the region, newer than the login line, holds a start line, and when the
  // newest one is kept, reads it.
  void noteStartLines(std::string_view region) {
    if (seenStart) return;
    if (!keepNewestStart) {
      seenStart = terminalStartRe.matchesInLinesFrom(region, 0);
      return;
    }
    newestStart = lastStartLineIn(region);
    seenStart = newestStart.has_value();
  }

  // The last start line of everything the sweep read, when it kept the newest one.
  std::optional<StartLineFacts> lastStartLine() const {
    if (newestStart) return newestStart;
    if (reading.startFound) return StartLineFacts{reading.session.terminalBuild};
    return std::nullopt;
  }

  // Whether the sweep found what it looked for.
  bool answered() const { return goal == Goal::lastStartLine ? reading.startFound : bool(found); }

  // The login line found, with the session's facts when they were asked for.
  std::optional<JournalFinding> finding() {
    if (found && goal == Goal::session) {
      found->session = std::move(reading.session);
      found->startLineFound = reading.startFound;
    }
    return std::move(found);
  }

  Goal goal;
  SessionReading reading;
  bool loginMet;
  bool seenStart = false;  // a start line in the regions before the login line's
  // Whether the newest start line after the login line is read (digests only), and it.
  bool keepNewestStart = false;
  std::optional<StartLineFacts> newestStart;
  std::optional<JournalFinding> found;
  bool failed = false;
  bool sawHigh = false;  // a byte from 0x80 on in what was read (UTF-8 pieces only)
};

// Sweeps bytes[begin, end) backwards in pieces of pieceSize bytes, each decoded as `encoding`,
// until the sweep is done.
void sweepBackwards(JournalBytes& bytes, std::uint64_t begin, std::uint64_t end,
                    JournalEncoding encoding, std::size_t pieceSize, JournalReadBuffers& b,
                    Sweep& sweep) {
  b.carry.clear();
  std::uint64_t pos = end;
  for (;;) {
    const std::uint64_t start = pos - begin > pieceSize ? pos - pieceSize : begin;
    if (!readPieceText(bytes, start, static_cast<std::size_t>(pos - start), encoding, b,
                       sweep.sawHigh)) {
      sweep.failed = true;
      return;
    }
    // The piece's text followed by the carried start of the line it ends in.
    std::string_view text;
    bool inCarry = false;
    const std::size_t pieceText = b.text.size();
    const std::string_view carry = b.carry.text();
    if (carry.size() <= kShortCarry) {
      const std::size_t had = b.text.size();
      b.text.resize(had + carry.size());
      if (!carry.empty()) std::memcpy(b.text.data() + had, carry.data(), carry.size());
      text = b.text.view();
    } else {
      b.carry.prepend(b.text.view());
      text = b.carry.text();
      inCarry = true;
    }

    const bool first = start == begin;
    // The carried bytes hold no line feed: only the piece's own text is searched, so that a line
    // of many pieces is not searched again with each one.
    const std::size_t lineFeed = first ? 0 : text.substr(0, pieceText).find('\n');
    if (lineFeed != npos && sweep.visit(text.substr(lineFeed))) return;
    if (first) return;

    const std::size_t keep = lineFeed == npos ? text.size() : lineFeed;
    if (inCarry) {
      b.carry.keepFront(keep);
    } else {
      b.carry.set(text.substr(0, keep));
    }
    pos = start;
  }
}

// utf8Valid of all the bytes, read forward in pieces. A piece's last sequence, which may go on
// in the next piece, waits for it: the cut falls before a byte that is not a continuation
// byte, where every valid text has a character boundary.
bool utf8ValidInPieces(JournalBytes& bytes, std::uint64_t begin, std::uint64_t size,
                       std::size_t pieceSize, ByteBuffer& buf, bool& failed) {
  constexpr std::size_t kLongestSequence = 4;
  buf.resize(pieceSize + kLongestSequence);
  std::size_t pending = 0;
  for (std::uint64_t pos = begin; pos < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(pieceSize, size - pos));
    if (!bytes.readAt(pos, buf.data() + pending, n)) {
      failed = true;
      return false;
    }
    pos += n;
    const std::size_t have = pending + n;
    std::size_t cut = have;
    if (pos < size) {
      for (std::size_t i = have; i > 0 && have - i < kLongestSequence; --i) {
        if (!isUtf8Continuation(static_cast<unsigned char>(buf.data()[i - 1]))) {
          cut = i - 1;
          break;
        }
      }
    }
    if (!utf8Valid(std::string_view(buf.data(), cut))) return false;
    pending = have - cut;
    std::memmove(buf.data(), buf.data() + cut, pending);
  }
  return true;
}

class FileBytes final : public JournalBytes {
 public:
  explicit FileBytes(ReadableFile file) : file_(std::move(file)) {}
  std::uint64_t size() const override { return file_.size(); }
  bool readAt(std::uint64_t offset, char* buf, std::size_t n) override {
    return file_.readAt(offset, buf, n);
  }

 private:
  ReadableFile file_;
};

// Reads the journal whose bytes `bytes` gives towards `sweep`'s goal: a file of one piece at
// once, else from its end in pieces, swept again one byte a character when that reading may
// differ. False when a read fails.
bool readJournal(JournalBytes& bytes, JournalReadBuffers& buffers, std::size_t pieceSize,
                 Sweep& sweep) {
  pieceSize = std::max<std::size_t>(pieceSize, 1);
  const std::uint64_t size = bytes.size();
  if (size <= pieceSize) {
    const std::size_t n = static_cast<std::size_t>(size);
    buffers.piece.resize(n);
    if (!bytes.readAt(0, buffers.piece.data(), n)) return false;
    sweep.visit(decodeJournalText(buffers.piece, buffers.text));
    return true;
  }

  char head[kSniffWindow];
  const std::size_t headSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof head));
  if (!bytes.readAt(0, head, headSize)) return false;
  const JournalLayout layout = journalLayout(std::string_view(head, headSize), size);
  if (layout.utf16()) {
    const std::size_t unitPiece = std::max<std::size_t>(pieceSize & ~std::size_t{1}, 2);
    sweepBackwards(bytes, layout.begin, layout.end, layout.encoding, unitPiece, buffers, sweep);
    return !sweep.failed;
  }
  sweepBackwards(bytes, 0, size, JournalEncoding::utf8, pieceSize, buffers, sweep);
  if (sweep.failed) return false;
  // Read one byte a character, no line holds more than it does read as UTF-8.
  if (!sweep.answered() || !sweep.sawHigh) return true;
  bool failed = false;
  if (utf8ValidInPieces(bytes, 0, size, pieceSize, buffers.piece, failed)) return true;
  if (failed) return false;
  sweep = Sweep(sweep.goal, sweep.reading.fileDate());
  sweepBackwards(bytes, 0, size, JournalEncoding::singleByte, pieceSize, buffers, sweep);
  return !sweep.failed;
}

std::optional<JournalFinding> readFinding(JournalBytes& bytes, JournalReadBuffers& buffers,
                                          std::size_t pieceSize, Goal goal,
                                          std::optional<CivilTime> fileDate) {
  Sweep sweep(goal, fileDate);
  if (!readJournal(bytes, buffers, pieceSize, sweep)) return std::nullopt;
  return sweep.finding();
}

// The bytes of the regular file at `path`, or nothing.
std::optional<FileBytes> openJournal(const std::string& path) {
  std::optional<ReadableFile> file = ReadableFile::open(path);
  if (!file) return std::nullopt;
  return FileBytes(std::move(*file));
}

}  // namespace

std::string keptJournalText(std::string_view text) {
  return std::string(utf8Prefix(text, kMaxKeptJournalText));
}

std::optional<JournalFinding> findJournalLogin(JournalBytes& bytes, JournalReadBuffers& buffers,
                                               std::size_t pieceSize) {
  return readFinding(bytes, buffers, pieceSize, Goal::login, std::nullopt);
}

std::optional<JournalFinding> findJournalLogin(const std::string& path,
                                               JournalReadBuffers& buffers) {
  std::optional<FileBytes> bytes = openJournal(path);
  if (!bytes) return std::nullopt;
  return findJournalLogin(*bytes, buffers);
}

std::optional<JournalFinding> findJournalSession(JournalBytes& bytes, JournalReadBuffers& buffers,
                                                 std::optional<CivilTime> fileDate,
                                                 std::size_t pieceSize) {
  return readFinding(bytes, buffers, pieceSize, Goal::session, fileDate);
}

std::optional<JournalFinding> findJournalSession(const std::string& path,
                                                 JournalReadBuffers& buffers) {
  std::optional<FileBytes> bytes = openJournal(path);
  if (!bytes) return std::nullopt;
  return findJournalSession(*bytes, buffers, journalDateFromFileName(path));
}

std::optional<StartLineFacts> findLastStartLine(JournalBytes& bytes, JournalReadBuffers& buffers,
                                                std::size_t pieceSize) {
  Sweep sweep(Goal::lastStartLine, std::nullopt);
  if (!readJournal(bytes, buffers, pieceSize, sweep) || !sweep.reading.startFound) {
    return std::nullopt;
  }
  return StartLineFacts{sweep.reading.session.terminalBuild};
}

std::optional<JournalDigest> readJournalDigest(JournalBytes& bytes, const JournalStretch& stretch,
                                               std::optional<CivilTime> fileDate, bool laterFacts,
                                               JournalReadBuffers& buffers, bool& sawHigh,
                                               std::size_t pieceSize) {
  JournalDigest digest;
  if (stretch.begin >= stretch.end) return digest;
  pieceSize = std::max<std::size_t>(pieceSize, 1);
  if (stretch.encoding == JournalEncoding::utf16Le ||
      stretch.encoding == JournalEncoding::utf16Be) {
    pieceSize = std::max<std::size_t>(pieceSize & ~std::size_t{1}, 2);
  }
  if (!laterFacts) {
    // Most journals hold no login line: looking for the login line alone costs a third less
    // than gathering the session's facts on the way, and a journal that holds one is swept again.
    Sweep sweep(Goal::login, fileDate);
    sweep.keepNewestStart = true;
    sweepBackwards(bytes, stretch.begin, stretch.end, stretch.encoding, pieceSize, buffers, sweep);
    if (sweep.failed) return std::nullopt;
    sawHigh = sawHigh || sweep.sawHigh;
    if (!sweep.found) {
      digest.lastStart = sweep.lastStartLine();
      return digest;
    }
  }
  Sweep sweep(Goal::session, fileDate);
  sweep.keepNewestStart = true;
  sweepBackwards(bytes, stretch.begin, stretch.end, stretch.encoding, pieceSize, buffers, sweep);
  if (sweep.failed) return std::nullopt;
  sawHigh = sawHigh || sweep.sawHigh;
  digest.lastStart = sweep.lastStartLine();
  if (!sweep.found) digest.later = std::move(sweep.reading.session);
  digest.login = sweep.finding();
  return digest;
}

std::optional<bool> utf8ValidBytes(JournalBytes& bytes, std::uint64_t begin, std::uint64_t end,
                                   JournalReadBuffers& buffers, std::size_t pieceSize) {
  bool failed = false;
  const bool valid = utf8ValidInPieces(bytes, begin, end, std::max<std::size_t>(pieceSize, 1),
                                       buffers.piece, failed);
  if (failed) return std::nullopt;
  return valid;
}

std::optional<std::uint64_t> lastLineEnd(JournalBytes& bytes, const JournalStretch& stretch,
                                         JournalReadBuffers& buffers, std::size_t pieceSize) {
  const bool utf16 =
      stretch.encoding == JournalEncoding::utf16Le || stretch.encoding == JournalEncoding::utf16Be;
  const std::size_t unit = utf16 ? 2 : 1;
  // The byte of a line feed's unit that is not zero, and the other's place.
  const std::size_t feedAt = stretch.encoding == JournalEncoding::utf16Be ? 1 : 0;
  pieceSize = std::max<std::size_t>(pieceSize & ~(unit - 1), unit);
  // Lines are a few hundred bytes: the search starts with a small piece and doubles it.
  std::size_t step = std::min<std::size_t>(pieceSize, 4096);
  std::uint64_t pos = stretch.end;
  for (; pos > stretch.begin; step = std::min(2 * step, pieceSize)) {
    const std::uint64_t start = pos - stretch.begin > step ? pos - step : stretch.begin;
    const std::size_t n = static_cast<std::size_t>(pos - start);
    buffers.piece.resize(n);
    if (!bytes.readAt(start, buffers.piece.data(), n)) return std::nullopt;
    const char* p = buffers.piece.data();
    for (std::size_t at = n; at >= unit; at -= unit) {
      const char* u = p + at - unit;
      if (u[feedAt] == '\n' && (!utf16 || u[1 - feedAt] == '\0')) return start + at;
    }
    pos = start;
  }
  return stretch.begin;
}

std::optional<StartLineFacts> findLastStartLine(const std::string& path,
                                                JournalReadBuffers& buffers) {
  std::optional<FileBytes> bytes = openJournal(path);
  if (!bytes) return std::nullopt;
  return findLastStartLine(*bytes, buffers);
}

}  // namespace tll
