#include <windows.h>

#include <climits>

#include "util/text_encoding.h"
#include "util/wide.h"

namespace tll {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > INT_MAX) return std::wstring();
  const int length = static_cast<int>(utf8.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (needed <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  const int written = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), needed);
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

// The system's own decoder, so that a name reads the same whether it came through a wide call
// or out of another process's memory (discovery/process_memory.h).
std::string narrow(std::wstring_view utf16) {
  static_assert(sizeof(wchar_t) == 2, "Windows text is UTF-16LE");
  return windowsTextToUtf8(std::string_view(reinterpret_cast<const char*>(utf16.data()),
                                            utf16.size() * sizeof(wchar_t)));
}

}  // namespace tll
