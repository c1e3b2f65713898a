// Test inputs in the encodings and shapes journals and tool output come in: UTF-16 in either
// byte order with or without a byte-order mark, bytes written as numbers, text split at a
// separator. Shared by the unit tests and the fuzz targets.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/text_encoding.h"

namespace tll::testing {

// The UTF-16 form of a UTF-8 text (characters above U+FFFF as surrogate pairs, invalid bytes as
// U+FFFD), little- or big-endian, with or without a byte-order mark.
inline std::string utf16(std::string_view utf8, bool littleEndian, bool bom) {
  const std::string mark = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
  return (bom ? mark : std::string()) + encodeUTF16(utf8, littleEndian);
}

// UTF-16 bytes decoded unit by unit as journals are (utf16ToUtf8: each surrogate unit U+FFFD,
// zero units kept), into a string of its own.
inline std::string decodeUTF16(std::string_view raw, bool littleEndian) {
  ByteBuffer text;
  utf16ToUtf8(raw, littleEndian, false, text);
  return std::string(text.view());
}

// Bytes written as a list of numbers, for tables of binary inputs.
inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// The pieces of s between separators (all of them, empty ones included), as views into s.
inline std::vector<std::string_view> splitAll(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

}  // namespace tll::testing
