// MD5 message digest (RFC 1321). Used only to recognise terminal data folders, whose names are
// digests of installation paths; not for anything that needs a secure hash.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tll {

// The 16-byte digest of data.
std::array<std::uint8_t, 16> md5(std::string_view data);

// The digest as 32 upper-case hexadecimal digits.
std::string md5HexUpper(std::string_view data);

}  // namespace tll
