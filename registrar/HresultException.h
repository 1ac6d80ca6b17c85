#pragma once
// The one exception of the registry script engine. Only the temporary buffers
// and bounded copies raise it, and the engine catches it where the buffer is
// made; it never leaves an operation of the engine.
#include <windows.h>

class CHresultException {
 public:
  explicit CHresultException(HRESULT result) noexcept : m_result(result) {}
  HRESULT Result() const noexcept { return m_result; }

 private:
  HRESULT m_result;
};

// The HRESULT of a bounded copy's error number: out of memory (12) gives
// E_OUTOFMEMORY, invalid argument (22) and result out of range (34) give
// E_INVALIDARG, any other error E_FAIL. 0 and truncation (80) are success.
constexpr HRESULT HresultFromCopyError(int error) noexcept {
  switch (error) {
    case 0:
    case 80:
      return S_OK;
    case 12:
      return E_OUTOFMEMORY;
    case 22:
    case 34:
      return E_INVALIDARG;
    default:
      return E_FAIL;
  }
}

// Raises CHresultException for a failed bounded copy; truncation is no failure.
inline void ThrowIfCopyFailed(int error) {
  const HRESULT result = HresultFromCopyError(error);
  if (FAILED(result)) throw CHresultException(result);
}
