// Helpers for tests over raw bytes: a readable form of a byte string for failure messages, and
// random byte strings that stress the block-wise fast paths of the decoders.
#pragma once

#include <iterator>
#include <random>
#include <string>
#include <string_view>

namespace tll::testing {

// Shows bytes in escapes so that failing rows are readable.
inline std::string show(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Random byte strings built from pieces that stress block boundaries: ASCII runs of random
// length, zeros, UTF-8 sequences valid and broken, and UTF-16 units of every size class.
inline std::string randomBytes(std::mt19937& rng) {
  static const std::string pieces[] = {"a",
                                       std::string(1, '\0'),
                                       "\xC3\xA9",
                                       "\xE2\x82\xAC",
                                       "\xF0\x9F\x98\x80",
                                       "\xE0\x80\x80",
                                       "\xFF",
                                       "\xED\xA0\x80",
                                       "\xC2",
                                       "\x80",
                                       std::string("\x3D\xD8", 2),
                                       std::string("\x00\x04", 2),
                                       std::string("A\0", 2),
                                       std::string("\0A", 2)};
  std::string out;
  int parts = std::uniform_int_distribution<int>(0, 12)(rng);
  for (int i = 0; i < parts; ++i) {
    if (rng() % 2 == 0) {
      out += std::string(std::uniform_int_distribution<int>(0, 40)(rng), 'x');
    } else {
      out += pieces[rng() % std::size(pieces)];
    }
  }
  return out;
}

}  // namespace tll::testing
