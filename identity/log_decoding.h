// Turns the raw bytes of a terminal journal file into UTF-8 text: tells its encoding, UTF-16 in
// either byte order (with or without a byte-order mark), UTF-8, or a single-byte encoding read as
// ISO 8859-1, and decodes it with util/text_encoding.h. Never fails: every byte sequence gives
// some text. No I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/byte_buffer.h"

namespace tll {

// The UTF-16 sniffing tests look only at the first kSniffWindow bytes; a byte order is assumed
// when more than kZeroPercentThreshold percent of the examined positions hold a zero byte
// (ASCII text in UTF-16 has a zero in every other byte, UTF-8 text has none).
inline constexpr std::size_t kSniffWindow = 200;
inline constexpr int kZeroPercentThreshold = 40;

// A journal's encoding as its first bytes tell it. Utf8OrSingleByte leaves the choice between
// UTF-8 and one character per byte, which depends on every byte, to the caller.
enum class JournalEncoding { Utf16LeBom, Utf16BeBom, Utf16Le, Utf16Be, Utf8OrSingleByte };

// The byte-order marks, then looksUTF16LE and looksUTF16BE, in that order. Looks at no more
// than kSniffWindow bytes, so `head` may be a file's first min(size, kSniffWindow) bytes.
JournalEncoding sniffJournalEncoding(std::string_view head);

// Decodes a whole file. The first test that applies decides: a little-endian byte-order mark,
// a big-endian one (the mark itself is dropped), looksUTF16LE, looksUTF16BE, utf8Valid of
// util/text_encoding.h (the bytes pass unchanged, a UTF-8 byte-order mark included), else one
// character per byte.
std::string decodeLogBytes(std::string_view raw);

// decodeLogBytes followed by the removal of every U+0000, in one pass. This is how journal
// files and origin.txt are read: when the bytes pass unchanged the text is raw's own storage
// (with any zero bytes taken out), otherwise it is written into scratch. The view lasts until
// either buffer changes.
std::string_view decodeJournalText(ByteBuffer& raw, ByteBuffer& scratch);
// The same for one text at hand, with buffers of its own.
std::string decodeJournalText(std::string_view raw);

// The sniffing tests. False below 4 bytes; otherwise true when the share of zero bytes, in
// whole percent rounded down, exceeds the threshold among the odd (LE) or even (BE) positions
// of the window.
bool looksUTF16LE(std::string_view raw);
bool looksUTF16BE(std::string_view raw);

}  // namespace tll
