// UTF-8 <-> UTF-16 conversion at the boundary with the wide Win32 calls. Windows builds only:
// the definitions live in util/wide_windows.cpp.
#pragma once

#include <string>
#include <string_view>

namespace tll {

// The UTF-16 form of UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::wstring widen(std::string_view utf8);

// The UTF-8 form of UTF-16 text, as windowsTextToUtf8 of util/text_encoding.h gives it: a
// surrogate pair gives its character, an unpaired surrogate U+FFFD.
std::string narrow(std::wstring_view utf16);

}  // namespace tll
