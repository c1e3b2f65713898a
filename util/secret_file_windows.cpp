// Windows: BCryptGenRandom with the system's preferred generator; the file made with CREATE_NEW
// and a protected DACL that grants Administrators and SYSTEM full access and nobody else any.
#include <windows.h>
// After windows.h, whose types they use.
#include <bcrypt.h>
#include <sddl.h>

#include "util/secret_file.h"
#include "util/wide.h"

namespace tll {
namespace {

// Protected (inherits nothing from the folder): full access for SYSTEM and Administrators.
constexpr wchar_t kOwnerOnly[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

std::string windowsError(DWORD code) {
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
    return "the file exists; a token file is never overwritten";
  }
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n ? narrow(std::wstring_view(text, n)) : "error " + std::to_string(code);
  if (text) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
    out.pop_back();
  }
  return out;
}

}  // namespace

std::optional<std::string> systemRandomBytes(std::size_t n) {
  std::string out(n, '\0');
  NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                      static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) return std::nullopt;
  return out;
}

std::string createSecretFile(const std::string& path, std::string_view content) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnerOnly, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return windowsError(::GetLastError());
  }
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  const std::wstring wide = widen(path);
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD openError = ::GetLastError();
  ::LocalFree(descriptor);
  if (file == INVALID_HANDLE_VALUE) return windowsError(openError);
  DWORD written = 0;
  bool ok =
      ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
      written == content.size();
  const DWORD writeError = ::GetLastError();
  ok = ::CloseHandle(file) && ok;
  if (ok) return "";
  ::DeleteFileW(wide.c_str());
  return "the file could not be written: " + windowsError(writeError);
}

std::string_view secretFileReaders() { return "Administrators and SYSTEM"; }

}  // namespace tll
