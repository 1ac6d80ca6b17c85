#pragma once
// Owns one file handle (INVALID_HANDLE_VALUE when empty) for the tools.
#include <windows.h>

class CFileHandle {
 public:
  explicit CFileHandle(HANDLE handle) noexcept : m_handle(handle) {}
  ~CFileHandle() {
    if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
  }
  CFileHandle(const CFileHandle&) = delete;
  CFileHandle& operator=(const CFileHandle&) = delete;
  HANDLE Get() const noexcept { return m_handle; }
  bool IsValid() const noexcept { return m_handle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE m_handle;
};
