#include "identity/log_decoding.h"

#include <algorithm>
#include <cstring>

#include "util/text_encoding.h"

// The encoding is told from the first bytes alone, except for the choice between UTF-8 and one
// character per byte. Journals are read in pieces (identity/journal_reader.cpp), each decoded
// here while it is in cache; origin.txt and journals no longer than one piece are decoded whole,
// and UTF-8 text is then left where it was read.

namespace tll {

namespace {

// `firstPosition` is 1 for little-endian (the high byte of each unit is its second) and 0 for
// big-endian. A unit of two zero bytes tells nothing: a run of zero bytes, which a UTF-8 file
// can hold too (a file cut short and padded by the file system), is passed over, and a zero at
// either end of a run makes one unit with a zero beside a non-zero byte, which is not enough.
bool looksUTF16(std::string_view raw, std::size_t firstPosition) {
  if (raw.size() < 4) return false;
  const std::size_t samples = std::min(raw.size(), kSniffWindow);
  int telling = 0;
  int zeros = 0;
  for (std::size_t i = firstPosition; i < samples; i += 2) {
    // The other byte of the unit; past the window or the bytes, a unit cut short.
    const std::size_t other = i ^ 1;
    const bool otherZero = other < samples && raw[other] == '\0';
    if (raw[i] == '\0' && otherZero) continue;
    ++telling;
    if (raw[i] == '\0') ++zeros;
  }
  return zeros >= kMinZeroUnits && zeros * 100 / telling > kZeroPercentThreshold;
}

// UTF-16 text from `begin` on: its whole code units.
JournalLayout utf16From(JournalEncoding encoding, std::uint64_t begin, std::uint64_t size) {
  return JournalLayout{encoding, begin, begin + (size - begin) / 2 * 2};
}

}  // namespace

JournalLayout journalLayout(std::string_view head, std::uint64_t size) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(head.data());
  if (head.size() >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    return utf16From(JournalEncoding::utf16Le, 2, size);
  }
  if (head.size() >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
    return utf16From(JournalEncoding::utf16Be, 2, size);
  }
  if (looksUTF16LE(head)) return utf16From(JournalEncoding::utf16Le, 0, size);
  if (looksUTF16BE(head)) return utf16From(JournalEncoding::utf16Be, 0, size);
  return JournalLayout{JournalEncoding::utf8, 0, size};
}

void decodeJournalBytes(std::string_view bytes, JournalEncoding encoding, bool dropNul,
                        ByteBuffer& out) {
  switch (encoding) {
    case JournalEncoding::utf16Le:
    case JournalEncoding::utf16Be:
      utf16ToUtf8(bytes, encoding == JournalEncoding::utf16Le, dropNul, out);
      return;
    case JournalEncoding::singleByte:
      latin1ToUtf8(bytes, dropNul, out);
      return;
    case JournalEncoding::utf8:
      break;
  }
  out.resize(bytes.size());
  if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  if (dropNul) {
    out.resize(static_cast<std::size_t>(std::remove(out.data(), out.data() + out.size(), '\0') -
                                        out.data()));
  }
}

std::string_view decodeJournalText(ByteBuffer& raw, ByteBuffer& scratch) {
  const std::string_view bytes = raw.view();
  const JournalLayout layout = journalLayout(bytes, bytes.size());
  if (layout.utf16()) {
    decodeJournalBytes(bytes.substr(layout.begin, layout.end - layout.begin), layout.encoding, true,
                       scratch);
    return scratch.view();
  }
  bool sawNul = false;
  if (!utf8ValidNotingNul(bytes, sawNul)) {
    decodeJournalBytes(bytes, JournalEncoding::singleByte, true, scratch);
    return scratch.view();
  }
  if (sawNul) {
    const char* end = std::remove(raw.data(), raw.data() + raw.size(), '\0');
    raw.resize(static_cast<std::size_t>(end - raw.data()));
  }
  return raw.view();
}

bool looksUTF16LE(std::string_view raw) { return looksUTF16(raw, 1); }

bool looksUTF16BE(std::string_view raw) { return looksUTF16(raw, 0); }

}  // namespace tll
