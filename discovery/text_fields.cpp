#include "discovery/text_fields.h"

#include <optional>

#include "util/text.h"

namespace tll {

namespace {

// The length of the white-space character at the start of s, or 0 when s starts with anything
// else.
std::size_t spaceLength(std::string_view s) {
  unsigned char b = static_cast<unsigned char>(s.front());
  if (b < 0x80) return isUnicodeSpace(b) ? 1 : 0;
  std::optional<Utf8Char> c = decodeUtf8(s);
  return c && isUnicodeSpace(c->value) ? c->size : 0;
}

}  // namespace

std::vector<std::string_view> splitWhiteSpaceFields(std::string_view s) {
  std::vector<std::string_view> fields;
  std::size_t start = std::string_view::npos;  // start of the current field, if in one
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t space = spaceLength(s.substr(i));
    if (space == 0) {
      if (start == std::string_view::npos) start = i;
      ++i;  // a byte of a non-space character; its continuation bytes are never space either
      continue;
    }
    if (start != std::string_view::npos) {
      fields.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    }
    i += space;
  }
  if (start != std::string_view::npos) fields.push_back(s.substr(start));
  return fields;
}

}  // namespace tll
