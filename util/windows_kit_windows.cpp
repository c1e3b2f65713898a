/*
 * Turns a Windows error code into one line of UTF-8 text that always carries the code's number.
 */
#include "util/wide.h"
#include "util/windows_kit.h"

namespace tll {

std::string windowsErrorText(DWORD code) {
  wchar_t* text = nullptr;
  // No arguments are passed, so inserts such as %1 must stay unexpanded; the call allocates the
  // buffer itself, hence LocalFree below.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n != 0 && text != nullptr ? std::wstring(text, n) : L"";
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  const std::string sentence = narrow(message);
  const std::string number = "error " + std::to_string(code);
  return sentence.empty() ? number : sentence + " (" + number + ")";
}

}  // namespace tll
