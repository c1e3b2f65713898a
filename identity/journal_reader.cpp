#include "identity/journal_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "identity/journal_scan.h"
#include "identity/log_decoding.h"
#include "identity/patterns.h"
#include "util/system.h"
#include "util/text_encoding.h"  // utf8Valid

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  std::size_t i = 0;
  unsigned highBits = 0;
  bool nul = false;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i all = zero;
  __m128i zeros = zero;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    all = _mm_or_si128(all, v);
    zeros = _mm_or_si128(zeros, _mm_cmpeq_epi8(v, zero));
  }
  highBits = static_cast<unsigned>(_mm_movemask_epi8(all));
  nul = _mm_movemask_epi8(zeros) != 0;
#endif
  for (; i < n; ++i) {
    highBits |= static_cast<unsigned char>(p[i]) & 0x80u;
    nul |= p[i] == '\0';
  }
  if (highBits != 0) high = true;
  if (!nul) return n;
  return static_cast<std::size_t>(std::remove(p, p + n, '\0') - p);
}

// Reads bytes[start, start + n) and leaves its text, U+0000 dropped, in b.text. UTF-8 is read
// straight into b.text and checked for bytes from 0x80 on as its zero bytes are dropped.
bool readPieceText(JournalBytes& bytes, std::uint64_t start, std::size_t n,
                   JournalEncoding encoding, JournalReadBuffers& b, bool& high) {
  if (encoding == JournalEncoding::Utf8) {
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

std::string_view carried(const JournalReadBuffers& b) {
  return {b.carry.data() + b.carryBegin, b.carryEnd - b.carryBegin};
}

// Puts `front` before the carried bytes; the storage grows with the carried bytes at its end.
void prependToCarry(JournalReadBuffers& b, std::string_view front) {
  if (front.size() > b.carryBegin) {
    const std::size_t kept = b.carryEnd - b.carryBegin;
    const std::size_t room = std::max(2 * b.carry.size(), kept + front.size());
    ByteBuffer grown;
    grown.resize(room);
    if (kept > 0) std::memcpy(grown.data() + room - kept, b.carry.data() + b.carryBegin, kept);
    b.carry = std::move(grown);
    b.carryBegin = room - kept;
    b.carryEnd = room;
  }
  b.carryBegin -= front.size();
  if (!front.empty()) std::memcpy(b.carry.data() + b.carryBegin, front.data(), front.size());
}

// Makes a copy of `text`, which is not in the carry's storage, the carried bytes.
void setCarry(JournalReadBuffers& b, std::string_view text) {
  if (b.carry.size() < text.size()) b.carry.resize(text.size());
  b.carryEnd = b.carry.size();
  b.carryBegin = b.carryEnd - text.size();
  if (!text.empty()) std::memcpy(b.carry.data() + b.carryBegin, text.data(), text.size());
}

// What one sweep from the end of a file towards its start found.
struct Sweep {
  std::optional<JournalFinding> found;
  bool failed = false;
  bool sawHigh = false;  // a byte from 0x80 on in what was read (UTF-8 pieces only)
};

// Sweeps bytes[begin, end) backwards in pieces of pieceSize bytes, each decoded as `encoding`.
Sweep sweepBackwards(JournalBytes& bytes, std::uint64_t begin, std::uint64_t end,
                     JournalEncoding encoding, std::size_t pieceSize, JournalReadBuffers& b) {
  Sweep sweep;
  b.carryBegin = b.carryEnd = 0;
  bool seenStart = false;
  std::uint64_t pos = end;
  for (;;) {
    const std::uint64_t start = pos - begin > pieceSize ? pos - pieceSize : begin;
    if (!readPieceText(bytes, start, static_cast<std::size_t>(pos - start), encoding, b,
                       sweep.sawHigh)) {
      sweep.failed = true;
      return sweep;
    }
    // The piece's text followed by the carried start of the line it ends in.
    std::string_view text;
    bool inCarry = false;
    const std::string_view carry = carried(b);
    if (carry.size() <= kShortCarry) {
      const std::size_t had = b.text.size();
      b.text.resize(had + carry.size());
      if (!carry.empty()) std::memcpy(b.text.data() + had, carry.data(), carry.size());
      text = b.text.view();
    } else {
      prependToCarry(b, b.text.view());
      text = carried(b);
      inCarry = true;
    }

    const bool first = start == begin;
    const std::size_t lineFeed = first ? 0 : text.find('\n');
    if (lineFeed != npos) {
      const std::string_view region = text.substr(lineFeed);
      if (std::optional<JournalLogin> login = findLastLoginLine(region)) {
        sweep.found = JournalFinding{std::string(login->account), std::string(login->line),
                                     login->afterLastStart && !seenStart};
        return sweep;
      }
      seenStart = seenStart || terminalStartRe.matchesInLinesFrom(region, 0);
    }
    if (first) return sweep;

    const std::size_t keep = lineFeed == npos ? text.size() : lineFeed;
    if (inCarry) {
      b.carryEnd = b.carryBegin + keep;
    } else {
      setCarry(b, text.substr(0, keep));
    }
    pos = start;
  }
}

// utf8Valid of all the bytes, read forward in pieces. A piece's last sequence, which may go on
// in the next piece, waits for it: the cut falls before a byte that is not a continuation
// byte, where every valid text has a character boundary.
bool utf8ValidInPieces(JournalBytes& bytes, std::size_t pieceSize, ByteBuffer& buf, bool& failed) {
  constexpr std::size_t kLongestSequence = 4;
  const std::uint64_t size = bytes.size();
  buf.resize(pieceSize + kLongestSequence);
  std::size_t pending = 0;
  for (std::uint64_t pos = 0; pos < size;) {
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

}  // namespace

std::optional<JournalFinding> findJournalLogin(JournalBytes& bytes, JournalReadBuffers& buffers,
                                               std::size_t pieceSize) {
  pieceSize = std::max<std::size_t>(pieceSize, 1);
  const std::uint64_t size = bytes.size();
  if (size <= pieceSize) {
    const std::size_t n = static_cast<std::size_t>(size);
    buffers.piece.resize(n);
    if (!bytes.readAt(0, buffers.piece.data(), n)) return std::nullopt;
    std::optional<JournalLogin> login =
        findLastLoginLine(decodeJournalText(buffers.piece, buffers.text));
    if (!login) return std::nullopt;
    return JournalFinding{std::string(login->account), std::string(login->line),
                          login->afterLastStart};
  }

  char head[kSniffWindow];
  const std::size_t headSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof head));
  if (!bytes.readAt(0, head, headSize)) return std::nullopt;
  const JournalLayout layout = journalLayout(std::string_view(head, headSize), size);
  if (layout.utf16()) {
    const std::size_t unitPiece = std::max<std::size_t>(pieceSize & ~std::size_t{1}, 2);
    return sweepBackwards(bytes, layout.begin, layout.end, layout.encoding, unitPiece, buffers)
        .found;
  }
  const Sweep sweep = sweepBackwards(bytes, 0, size, JournalEncoding::Utf8, pieceSize, buffers);
  if (!sweep.found || !sweep.sawHigh) return sweep.found;
  bool failed = false;
  if (utf8ValidInPieces(bytes, pieceSize, buffers.piece, failed)) return sweep.found;
  if (failed) return std::nullopt;
  return sweepBackwards(bytes, 0, size, JournalEncoding::SingleByte, pieceSize, buffers).found;
}

std::optional<JournalFinding> findJournalLogin(const std::string& path,
                                               JournalReadBuffers& buffers) {
  std::optional<ReadableFile> file = ReadableFile::open(path);
  if (!file) return std::nullopt;
  FileBytes bytes(std::move(*file));
  return findJournalLogin(bytes, buffers);
}

}  // namespace tll
