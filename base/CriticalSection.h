#pragma once
// Owns one critical section, and holds one for a scope.
#include <windows.h>

#include "base/ResultMacros.h"
#include "base/TestSeams.h"

// Creates its lock on request, knows whether it was made, and deletes it once:
// at Delete() or, at the latest, in its destructor.
class CCriticalSection {
 public:
  CCriticalSection() noexcept = default;
  ~CCriticalSection() { Delete(); }
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;

  // Creates the lock with spin count 0 and no flags. Every FALSE from the
  // platform is a failure, returned as the HRESULT of its last error (E_FAIL
  // when it left none): no lock was made, and none may be entered.
  HRESULT Create() noexcept {
    if (!CallInitializeCriticalSectionEx(&m_section, 0, 0)) return HresultFromLastError();
    m_isCreated = true;
    return S_OK;
  }
  // Deletes the lock if one was made; does nothing otherwise.
  void Delete() noexcept {
    if (!m_isCreated) return;
    m_isCreated = false;
    DeleteCriticalSection(&m_section);
  }

  bool IsCreated() const noexcept { return m_isCreated; }
  CRITICAL_SECTION& get() noexcept { return m_section; }

 private:
  CRITICAL_SECTION m_section = {};
  bool m_isCreated = false;
};

// Holds a critical section for the lifetime of the guard.
class CLockGuard {
 public:
  explicit CLockGuard(CCriticalSection& lock) noexcept : m_section(lock.get()) {
    EnterCriticalSection(&m_section);
  }
  ~CLockGuard() { LeaveCriticalSection(&m_section); }
  CLockGuard(const CLockGuard&) = delete;
  CLockGuard& operator=(const CLockGuard&) = delete;

 private:
  CRITICAL_SECTION& m_section;
};
