#pragma once
// The one exception of the registry script engine. Only the temporary buffers
// raise it, when their heap block cannot be had, and the engine catches it
// where the buffer is made; it never leaves an operation of the engine.
#include <windows.h>

class CHresultException {
 public:
  explicit CHresultException(HRESULT result) noexcept : m_result(result) {}
  HRESULT Result() const noexcept { return m_result; }

 private:
  HRESULT m_result;
};
