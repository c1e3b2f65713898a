#include "identity/log_decoding.h"

#include <algorithm>
#include <cstring>

#include "util/text_encoding.h"

// Journal files are read whole on every lookup: the encoding is told from the first bytes
// alone, and the text is decoded in one pass (util/text_encoding.cpp) or, when the bytes are
// UTF-8 already, left where it was read.

namespace tll {

namespace {

bool looksUTF16(std::string_view raw, std::size_t firstPosition) {
  if (raw.size() < 4) return false;
  const std::size_t samples = std::min(raw.size(), kSniffWindow);
  int pairs = 0;
  int zeros = 0;
  for (std::size_t i = firstPosition; i < samples; i += 2) {
    ++pairs;
    if (raw[i] == '\0') ++zeros;
  }
  return pairs > 0 && zeros * 100 / pairs > kZeroPercentThreshold;
}

using Encoding = JournalEncoding;

// Decodes the UTF-16 cases into out; returns false for Other.
bool decodeAsUtf16(std::string_view raw, Encoding enc, bool dropNul, ByteBuffer& out) {
  switch (enc) {
    case Encoding::Utf16LeBom:
      utf16ToUtf8(raw.substr(2), true, dropNul, out);
      return true;
    case Encoding::Utf16BeBom:
      utf16ToUtf8(raw.substr(2), false, dropNul, out);
      return true;
    case Encoding::Utf16Le:
      utf16ToUtf8(raw, true, dropNul, out);
      return true;
    case Encoding::Utf16Be:
      utf16ToUtf8(raw, false, dropNul, out);
      return true;
    case Encoding::Utf8OrSingleByte:
      break;
  }
  return false;
}

}  // namespace

std::string decodeLogBytes(std::string_view raw) {
  ByteBuffer text;
  if (decodeAsUtf16(raw, sniffJournalEncoding(raw), false, text)) return std::string(text.view());
  bool sawNul = false;
  if (utf8ValidNotingNul(raw, sawNul)) return std::string(raw);
  latin1ToUtf8(raw, false, text);
  return std::string(text.view());
}

std::string_view decodeJournalText(ByteBuffer& raw, ByteBuffer& scratch) {
  const std::string_view bytes = raw.view();
  if (decodeAsUtf16(bytes, sniffJournalEncoding(bytes), true, scratch)) return scratch.view();
  bool sawNul = false;
  if (!utf8ValidNotingNul(bytes, sawNul)) {
    latin1ToUtf8(bytes, true, scratch);
    return scratch.view();
  }
  if (sawNul) {
    const char* end = std::remove(raw.data(), raw.data() + raw.size(), '\0');
    raw.resize(static_cast<std::size_t>(end - raw.data()));
  }
  return raw.view();
}

std::string decodeJournalText(std::string_view raw) {
  ByteBuffer bytes;
  bytes.resize(raw.size());
  if (!raw.empty()) std::memcpy(bytes.data(), raw.data(), raw.size());
  ByteBuffer scratch;
  return std::string(decodeJournalText(bytes, scratch));
}

JournalEncoding sniffJournalEncoding(std::string_view raw) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(raw.data());
  if (raw.size() >= 2 && p[0] == 0xFF && p[1] == 0xFE) return Encoding::Utf16LeBom;
  if (raw.size() >= 2 && p[0] == 0xFE && p[1] == 0xFF) return Encoding::Utf16BeBom;
  if (looksUTF16LE(raw)) return Encoding::Utf16Le;
  if (looksUTF16BE(raw)) return Encoding::Utf16Be;
  return Encoding::Utf8OrSingleByte;
}

bool looksUTF16LE(std::string_view raw) { return looksUTF16(raw, 1); }

bool looksUTF16BE(std::string_view raw) { return looksUTF16(raw, 0); }

}  // namespace tll
