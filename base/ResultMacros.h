#pragma once
// Keeps the happy path of HRESULT code reading straight down.
#include <windows.h>

#define RETURN_IF_FAILED(expr)                 \
  do {                                         \
    const HRESULT hrChecked_ = (expr);         \
    if (FAILED(hrChecked_)) return hrChecked_; \
  } while (0)

#define RETURN_HR_IF(hr, condition) \
  do {                              \
    if (condition) return (hr);     \
  } while (0)

// Win32 code to HRESULT: 0 or negative (already an HRESULT) unchanged, any
// other code c becomes 0x80070000 | (c & 0xFFFF).
constexpr HRESULT HresultFromWin32(LONG code) noexcept {
  return code <= 0 ? static_cast<HRESULT>(code)
                   : static_cast<HRESULT>(0x80070000u | (static_cast<ULONG>(code) & 0xFFFFu));
}

// Returns the HRESULT of a Win32 code other than ERROR_SUCCESS.
#define RETURN_IF_WIN32_ERROR(expr)                                           \
  do {                                                                        \
    const LONG codeChecked_ = static_cast<LONG>(expr);                        \
    if (codeChecked_ != ERROR_SUCCESS) return HresultFromWin32(codeChecked_); \
  } while (0)

// The HRESULT of a platform call that has just failed: its last error as
// HRESULT_FROM_WIN32 gives it, or E_FAIL when the call left no error code, so
// that a failure is never reported as success.
inline HRESULT HresultFromLastError() noexcept {
  const DWORD code = GetLastError();
  return code == ERROR_SUCCESS ? E_FAIL : HresultFromWin32(static_cast<LONG>(code));
}
