#pragma once
// Holds a named mutex for a scope: one turn among the processes that share it.
#include <windows.h>

#include "base/UniqueHandle.h"

class CNamedMutexTurn {
 public:
  // Waits for the mutex; without the mutex the holder goes on without a turn
  // (IsHeld() tells). WAIT_ABANDONED hands it over too: its last holder ended
  // without releasing it.
  explicit CNamedMutexTurn(LPCWSTR name) noexcept : m_mutex(CreateMutexW(nullptr, FALSE, name)) {
    if (m_mutex) WaitForSingleObject(m_mutex.get(), INFINITE);
  }
  ~CNamedMutexTurn() {
    if (m_mutex) ReleaseMutex(m_mutex.get());
  }
  CNamedMutexTurn(const CNamedMutexTurn&) = delete;
  CNamedMutexTurn& operator=(const CNamedMutexTurn&) = delete;

  bool IsHeld() const noexcept { return m_mutex.isValid(); }

 private:
  CUniqueKernelHandle m_mutex;
};
