#pragma once
#include <windows.h>

#include "base/PlatformHooks.h"

// Creates a lock with spin count 0 and no flags. Creation fails only when the
// platform says FALSE and leaves a non-zero last error.
inline bool CreateLock(CRITICAL_SECTION& section) noexcept {
  if (CallInitializeCriticalSectionEx(&section, 0, 0)) return true;
  return GetLastError() == 0;
}

// Holds a critical section for the lifetime of the guard.
class CLockGuard {
 public:
  explicit CLockGuard(CRITICAL_SECTION& section) noexcept : m_section(section) {
    EnterCriticalSection(&m_section);
  }
  ~CLockGuard() { LeaveCriticalSection(&m_section); }
  CLockGuard(const CLockGuard&) = delete;
  CLockGuard& operator=(const CLockGuard&) = delete;

 private:
  CRITICAL_SECTION& m_section;
};
