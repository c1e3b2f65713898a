#include "identity/journal_state.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace tll {

namespace {

// FNV-1a: tells a changed start of a file from its kept hash.
std::uint64_t hashBytes(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// The facts of later lines (a digest without a login line) put over a session's: each that
// they tell replaces the one before.
void applyLaterFacts(const JournalSession& later, JournalSession& session) {
  if (later.accessPoint) {
    session.accessPoint = later.accessPoint;
    session.pingMs = later.pingMs;
  }
  if (later.disconnectedAt) session.disconnectedAt = later.disconnectedAt;
  if (later.broker) session.broker = later.broker;
}

std::size_t heldBy(const std::optional<std::string>& text) { return text ? text->capacity() : 0; }

std::size_t heldBy(const JournalDigest& digest) {
  std::size_t n = heldBy(digest.later.accessPoint) + heldBy(digest.later.broker);
  if (digest.login) {
    n += sizeof(JournalFinding) + digest.login->account.capacity() + digest.login->line.capacity() +
         heldBy(digest.login->session.accessPoint) + heldBy(digest.login->session.broker);
  }
  return n;
}

JournalEncoding sweptEncoding(const JournalLayout& layout) {
  return layout.utf16() ? layout.encoding : JournalEncoding::utf8;
}

// The end of the last line feed that the kept bytes show in [from, state.layout.end), if any: a
// journal's last line usually has its end, and then nothing more is read to find it.
std::optional<std::uint64_t> keptLineEnd(const JournalState& state, std::uint64_t from) {
  const bool utf16 = state.layout.utf16();
  const std::size_t unit = utf16 ? 2 : 1;
  const std::size_t feedAt = state.layout.encoding == JournalEncoding::utf16Be ? 1 : 0;
  const std::uint64_t keptFrom = state.size - state.tail.size();
  for (std::uint64_t at = state.layout.end; at >= from + unit && at - unit >= keptFrom;
       at -= unit) {
    const char* u = state.tail.data() + (at - unit - keptFrom);
    if (u[feedAt] == '\n' && (!utf16 || u[1 - feedAt] == '\0')) return at;
  }
  return std::nullopt;
}

// Reads the text of the file from `from` (a line's start) on into state's digests, on top of
// `lines`, the digest of the text before `from`. False when a read fails.
bool readText(JournalBytes& bytes, std::uint64_t from, const JournalDigest* earlier,
              JournalEncoding encoding, std::optional<CivilTime> fileDate,
              JournalReadBuffers& buffers, std::size_t pieceSize, bool& sawHigh,
              JournalState& state) {
  const std::uint64_t end = state.layout.end;
  std::optional<std::uint64_t> lineEnd = keptLineEnd(state, from);
  if (!lineEnd)
    lineEnd = lastLineEnd(bytes, JournalStretch{from, end, encoding}, buffers, pieceSize);
  if (!lineEnd) return false;
  std::optional<JournalDigest> added =
      readJournalDigest(bytes, JournalStretch{from, *lineEnd, encoding}, fileDate,
                        earlier != nullptr, buffers, sawHigh, pieceSize);
  if (!added) return false;
  state.lineEnd = *lineEnd;
  state.lines = earlier ? combineDigests(*earlier, *added) : std::move(*added);
  state.whole.reset();
  if (*lineEnd < end) {
    std::optional<JournalDigest> last =
        readJournalDigest(bytes, JournalStretch{*lineEnd, end, encoding}, fileDate, true, buffers,
                          sawHigh, pieceSize);
    if (!last) return false;
    state.whole = std::make_unique<JournalDigest>(combineDigests(state.lines, *last));
  }
  return true;
}

}  // namespace

JournalDigest combineDigests(const JournalDigest& earlier, const JournalDigest& later) {
  JournalDigest out;
  out.lastStart = later.lastStart ? later.lastStart : earlier.lastStart;
  if (later.login) {
    out.login = later.login;
    if (!later.login->startLineFound && earlier.lastStart) {
      out.login->startLineFound = true;
      out.login->session.terminalBuild = earlier.lastStart->build;
    }
  } else if (earlier.login) {
    out.login = earlier.login;
    if (later.lastStart) out.login->afterLastStart = false;
    applyLaterFacts(later.later, out.login->session);
  } else {
    out.later = earlier.later;
    applyLaterFacts(later.later, out.later);
  }
  return out;
}

std::size_t JournalState::footprint() const {
  return sizeof(JournalState) + tail.capacity() + heldBy(lines) +
         (whole ? sizeof(JournalDigest) + heldBy(*whole) : std::size_t{0});
}

bool keptBytesMatch(JournalBytes& bytes, const JournalState& state) {
  if (bytes.size() < state.size) return false;
  char kept[kKeptJournalBytes];
  const std::size_t n = state.tail.size();
  if (!bytes.readAt(state.size - n, kept, n)) return false;
  return std::string_view(kept, n) == state.tail;
}

std::optional<JournalState> readJournalState(JournalBytes& bytes, const JournalState* before,
                                             std::optional<CivilTime> fileDate,
                                             JournalReadBuffers& buffers, std::size_t pieceSize) {
  const std::uint64_t size = bytes.size();
  char head[kSniffWindow];
  const std::size_t headSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof head));
  if (!bytes.readAt(0, head, headSize)) return std::nullopt;

  JournalState state;
  state.size = size;
  state.layout = journalLayout(std::string_view(head, headSize), size);
  state.headHash = hashBytes(std::string_view(head, headSize));
  const std::size_t kept =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kKeptJournalBytes));
  state.tail.resize(kept);
  if (!bytes.readAt(size - kept, state.tail.data(), kept)) return std::nullopt;
  if (before) {
    const std::size_t beforeHead =
        static_cast<std::size_t>(std::min<std::uint64_t>(before->size, sizeof head));
    const bool continues = before->reading != JournalReading::singleByte && size >= before->size &&
                           state.layout.encoding == before->layout.encoding &&
                           state.layout.begin == before->layout.begin &&
                           hashBytes(std::string_view(head, beforeHead)) == before->headHash &&
                           keptBytesMatch(bytes, *before);
    if (!continues) before = nullptr;
  }

  const JournalEncoding encoding = sweptEncoding(state.layout);
  // A byte from 0x80 on was met in what was read, now or before.
  bool sawHigh = before && before->reading == JournalReading::utf8Valid;
  if (!readText(bytes, before ? before->lineEnd : state.layout.begin,
                before ? &before->lines : nullptr, encoding, fileDate, buffers, pieceSize, sawHigh,
                state)) {
    return std::nullopt;
  }

  // A file that is not UTF-16 reads as UTF-8 when all its bytes are UTF-8, and as one character
  // per byte otherwise; the two readings differ only where bytes from 0x80 on stand, so what was
  // read without any holds for both.
  if (state.layout.utf16()) {
    state.reading = JournalReading::utf16;
  } else if (!sawHigh) {
    state.reading = JournalReading::utf8Plain;
  } else {
    // A file that was all UTF-8 ends at a character's end: its appended bytes are checked alone.
    const bool wasValid = before && before->reading == JournalReading::utf8Valid;
    const std::optional<bool> valid =
        utf8ValidBytes(bytes, wasValid ? before->size : 0, size, buffers, pieceSize);
    if (!valid) return std::nullopt;
    if (*valid) {
      state.reading = JournalReading::utf8Valid;
    } else {
      state.reading = JournalReading::singleByte;
      bool ignored = false;
      if (!readText(bytes, state.layout.begin, nullptr, JournalEncoding::singleByte, fileDate,
                    buffers, pieceSize, ignored, state)) {
        return std::nullopt;
      }
    }
  }

  return state;
}

std::optional<JournalFinding> loginOf(const JournalState& state) {
  const std::optional<JournalFinding>& login = state.digest().login;
  if (!login) return std::nullopt;
  JournalFinding finding;
  finding.account = login->account;
  finding.line = login->line;
  finding.afterLastStart = login->afterLastStart;
  return finding;
}

std::optional<JournalFinding> sessionOf(const JournalState& state) { return state.digest().login; }

std::optional<StartLineFacts> lastStartLineOf(const JournalState& state) {
  return state.digest().lastStart;
}

}  // namespace tll
