#pragma once
// The tools' single-threaded COM apartment, entered for the owner's lifetime.
#include <windows.h>
#include <objbase.h>

class CComApartment {
 public:
  CComApartment() noexcept : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~CComApartment() {
    if (SUCCEEDED(m_result)) CoUninitialize();
  }
  CComApartment(const CComApartment&) = delete;
  CComApartment& operator=(const CComApartment&) = delete;
  // What entering gave: S_OK, S_FALSE (already entered on this thread), or a failure.
  HRESULT result() const noexcept { return m_result; }

 private:
  HRESULT m_result;
};
