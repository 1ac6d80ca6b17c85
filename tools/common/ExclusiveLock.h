#pragma once
// A slim reader/writer lock held exclusively for the life of the object.
#include <windows.h>

class CExclusiveLock {
 public:
  explicit CExclusiveLock(SRWLOCK& lock) noexcept : m_lock(lock) {
    AcquireSRWLockExclusive(&m_lock);
  }
  ~CExclusiveLock() { ReleaseSRWLockExclusive(&m_lock); }
  CExclusiveLock(const CExclusiveLock&) = delete;
  CExclusiveLock& operator=(const CExclusiveLock&) = delete;

 private:
  SRWLOCK& m_lock;
};
