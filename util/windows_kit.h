// The Windows boundary, written once: the owning handle every Windows file closes its handles
// with, and the one text a Windows error code becomes. Windows builds only: the definitions live
// in util/windows_kit_windows.cpp.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "util/status.h"

namespace tll {

// Owns one handle of the kind `Close` closes, and closes it once when it goes out of scope.
// Neither nullptr nor INVALID_HANDLE_VALUE is a handle.
template <typename H, BOOL(WINAPI* Close)(H)>
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(H h) : h_(h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  OwnedHandle(OwnedHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.h_, nullptr));
    return *this;
  }
  ~OwnedHandle() { reset(); }

  H get() const { return h_; }
  bool valid() const {
    return h_ != nullptr && reinterpret_cast<HANDLE>(h_) != INVALID_HANDLE_VALUE;
  }
  explicit operator bool() const { return valid(); }
  // Closes what it held and takes `h`.
  void reset(H h = nullptr) {
    if (valid()) Close(h_);
    h_ = h;
  }
  // Gives the handle up without closing it.
  H release() { return std::exchange(h_, nullptr); }

 private:
  H h_ = nullptr;
};

using Handle = OwnedHandle<HANDLE, ::CloseHandle>;
using ServiceHandle = OwnedHandle<SC_HANDLE, ::CloseServiceHandle>;

// The system's sentence for an error code, with the code: "Access is denied. (error 5)"; "error
// N" alone when the system has no sentence for it.
std::string windowsErrorText(DWORD code);

// Status::Error(what, windowsErrorText(code)).
inline Status windowsStatus(std::string_view what, DWORD code) {
  return Status::Error(what, windowsErrorText(code));
}

}  // namespace tll
