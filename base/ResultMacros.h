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

#define RETURN_IF_WIN32_ERROR(expr)                          \
  do {                                                       \
    const LONG codeChecked_ = (expr);                        \
    if (codeChecked_ != ERROR_SUCCESS) return HRESULT_FROM_WIN32(codeChecked_); \
  } while (0)
