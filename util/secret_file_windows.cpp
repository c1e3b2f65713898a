// Windows: BCryptGenRandom with the system's preferred generator; the file made with CREATE_NEW
// and a protected DACL that grants Administrators and SYSTEM full access and nobody else any.
#include <windows.h>
// After windows.h, whose types they use.
#include <bcrypt.h>
#include <sddl.h>

#include "util/secret_file.h"
#include "util/wide.h"
#include "util/windows_kit.h"

namespace tll {
namespace {

// Protected (inherits nothing from the folder): full access for SYSTEM and Administrators.
constexpr wchar_t kOwnerOnly[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

// Why a call failed: the refusal of an existing file in words of its own, any other error in the
// system's (util/windows_kit.h).
std::string failureText(DWORD code) {
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
    return "the file exists; a token file is never overwritten";
  }
  return windowsErrorText(code);
}

}  // namespace

Result<std::string> systemRandomBytes(std::size_t n) {
  std::string out(n, '\0');
  NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                      static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) return Status::Error("the system's random generator gave no bytes");
  return out;
}

Status createSecretFile(const std::string& path, std::string_view content) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnerOnly, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return Status::Error(failureText(::GetLastError()));
  }
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  const std::wstring wide = widen(path);
  Handle file(::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  const DWORD openError = ::GetLastError();
  ::LocalFree(descriptor);
  if (!file) return Status::Error(failureText(openError));
  DWORD written = 0;
  bool ok = ::WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written,
                        nullptr) &&
            written == content.size();
  const DWORD writeError = ::GetLastError();
  ok = ::CloseHandle(file.release()) && ok;
  if (ok) return Status::Ok();
  ::DeleteFileW(wide.c_str());
  return Status::Error("the file could not be written", failureText(writeError));
}

std::string_view secretFileReaders() { return "Administrators and SYSTEM"; }

}  // namespace tll
