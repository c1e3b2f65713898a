// What one journal file said, kept so that the file need not be read again: the digest of its
// whole lines and of a last line still without its end, how its text is encoded, and the bytes
// that tell whether a later look at the file finds the same content or more of it. Pure: bytes
// come through JournalBytes (identity/journal_reader.h), so tests feed them from memory; the
// journal index (identity/journal_index.h) keeps states per file.
//
// A state continues a state taken of the file's earlier bytes: only the bytes from the earlier
// state's last line end on are read, and the digests combine (combineDigests) into exactly what
// reading the whole file gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "identity/journal_reader.h"
#include "identity/log_decoding.h"

namespace tll {

// The bytes kept from before a file's end, compared when the file is looked at again.
inline constexpr std::size_t kKeptJournalBytes = 64;

// The digest of a text followed by another: what `earlier`, which ends with a line feed, and
// then `later` say together.
JournalDigest combineDigests(const JournalDigest& earlier, const JournalDigest& later);

// How the text of a journal was read.
enum class JournalReading {
  utf16,
  utf8Plain,   // not UTF-16, and no byte from 0x80 on in what was read: both readings agree
  utf8Valid,   // not UTF-16, and every byte is UTF-8
  singleByte,  // not UTF-16, not UTF-8, and bytes from 0x80 on in what was read
};

struct JournalState {
  JournalLayout layout;
  JournalReading reading = JournalReading::utf8Plain;
  std::uint64_t size = 0;
  std::uint64_t lineEnd = 0;  // just after the last line feed (layout.begin: none)
  JournalDigest lines;        // the text [layout.begin, lineEnd)
  // The whole text, when a line without its end follows (seldom: held apart).
  std::unique_ptr<JournalDigest> whole;
  std::uint64_t headHash = 0;  // of the first min(size, kSniffWindow) bytes
  std::string tail;            // the last min(size, kKeptJournalBytes) bytes

  const JournalDigest& digest() const { return whole ? *whole : lines; }
  // Memory the state holds, its own size included.
  std::size_t footprint() const;
};

// The state of the journal whose bytes `bytes` gives. With `before`, a state of the same file
// when it was shorter or as long, only the bytes after before->lineEnd are read when the file
// still starts as it did, its encoding is as it was, and the bytes kept before its old end are
// still there; otherwise the whole file is read. Nothing when a read fails.
std::optional<JournalState> readJournalState(JournalBytes& bytes, const JournalState* before,
                                             std::optional<CivilTime> fileDate,
                                             JournalReadBuffers& buffers,
                                             std::size_t pieceSize = kJournalPiece);

// Whether the bytes kept at the state's end are still there; false when the file is shorter or a
// read fails.
bool keptBytesMatch(JournalBytes& bytes, const JournalState& state);

// What the fresh reads give for the file of this state: findJournalLogin, findJournalSession and
// findLastStartLine.
std::optional<JournalFinding> loginOf(const JournalState& state);
std::optional<JournalFinding> sessionOf(const JournalState& state);
std::optional<StartLineFacts> lastStartLineOf(const JournalState& state);

}  // namespace tll
