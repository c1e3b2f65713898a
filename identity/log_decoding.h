// Tells the encoding of a terminal journal file (or origin.txt) and decodes its bytes into UTF-8
// text: UTF-16 in either byte order (with or without a byte-order mark), UTF-8, or a single-byte
// encoding read as ISO 8859-1, with the decoders of util/text_encoding.h. Never fails: every byte
// sequence gives some text. No I/O: the journal reader (identity/journal_reader.h) reads the
// bytes and asks here how to decode them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/byte_buffer.h"

namespace tll {

// The UTF-16 sniffing tests look only at the first kSniffWindow bytes; a byte order is assumed
// when more than kZeroPercentThreshold percent of the examined positions that tell anything
// hold a zero byte beside a non-zero one, and at least kMinZeroUnits do (ASCII text in UTF-16
// has a zero in every other byte, UTF-8 text has none). A position whose unit is two zero
// bytes tells nothing: zero bytes alone never make a file UTF-16.
inline constexpr std::size_t kSniffWindow = 200;
inline constexpr int kZeroPercentThreshold = 40;
inline constexpr int kMinZeroUnits = 2;

// How a journal's text is encoded. A file that is not UTF-16 is UTF-8 when all its bytes are
// (utf8Valid of util/text_encoding.h) and SingleByte, one character per byte, otherwise.
enum class JournalEncoding { utf16Le, utf16Be, utf8, singleByte };

// Where a journal's text lies among its bytes, and its encoding, as the first bytes tell them.
// For UTF-16 the text is the whole code units after any byte-order mark (an odd last byte is
// not part of it). A file that is not UTF-16 is all text, and its encoding is given as Utf8:
// whether it is SingleByte instead depends on every byte, and is the caller's to tell.
struct JournalLayout {
  JournalEncoding encoding = JournalEncoding::utf8;
  std::uint64_t begin = 0;  // the text is bytes [begin, end)
  std::uint64_t end = 0;

  bool utf16() const {
    return encoding == JournalEncoding::utf16Le || encoding == JournalEncoding::utf16Be;
  }
};

// The layout of a journal of `size` bytes whose first min(size, kSniffWindow) bytes are `head`
// (more may be passed). The first test that applies decides: a little-endian byte-order mark, a
// big-endian one, looksUTF16LE, looksUTF16BE, else not UTF-16.
JournalLayout journalLayout(std::string_view head, std::uint64_t size);

// Decodes text bytes in `encoding` into out (cleared first): UTF-16 by utf16ToUtf8 (each
// surrogate unit U+FFFD), Utf8 as it is, SingleByte by latin1ToUtf8. U+0000 is left out when
// dropNul is set. Every journal piece and whole text is decoded here.
void decodeJournalBytes(std::string_view bytes, JournalEncoding encoding, bool dropNul,
                        ByteBuffer& out);

// The text of a whole journal or origin.txt at hand, every U+0000 removed, in one pass. When
// the bytes are UTF-8 the text is raw's own storage (with any zero bytes taken out), otherwise
// it is written into scratch. The view lasts until either buffer changes.
std::string_view decodeJournalText(ByteBuffer& raw, ByteBuffer& scratch);

// The sniffing tests. False below 4 bytes; otherwise true when, among the odd (LE) or even
// (BE) positions of the window whose unit is not two zero bytes, at least kMinZeroUnits hold a
// zero byte and their share, in whole percent rounded down, exceeds the threshold. A position
// whose other byte lies beyond the window or the bytes counts as a unit with a non-zero byte.
bool looksUTF16LE(std::string_view raw);
bool looksUTF16BE(std::string_view raw);

}  // namespace tll
