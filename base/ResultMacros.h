#pragma once
// Keeps the happy path of HRESULT code reading straight down.
#include <windows.h>

#define RETURN_IF_FAILED(expr)            \
  do {                                    \
    const HRESULT hrChecked_ = (expr);    \
    if (FAILED(hrChecked_)) return hrChecked_; \
  } while (0)

#define RETURN_HR_IF(hr, condition)   \
  do {                                \
    if (condition) return (hr);       \
  } while (0)

// The HRESULT of a platform call that has just failed: its last error as
// HRESULT_FROM_WIN32 gives it, or E_FAIL when the call left no error code, so
// that a failure is never reported as success.
inline HRESULT HresultFromLastError() noexcept {
  const DWORD code = GetLastError();
  return code == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(code);
}
