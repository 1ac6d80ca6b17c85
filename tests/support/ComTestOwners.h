#pragma once
// Owners for what tests take beyond the DLL's own owners (base/ComRef.h, base/Bstr.h).
#include <windows.h>

#include "base/Bstr.h"
#include "base/ComRef.h"

// The text of a BSTR, or an empty string for a null one.
inline const wchar_t* BstrText(const CBstr& text) { return text.get() ? text.get() : L""; }

// Owns one loaded module (FreeLibrary when it goes).
class TestModule {
 public:
  explicit TestModule(HMODULE module = nullptr) : m_module(module) {}
  ~TestModule() { reset(); }
  TestModule(const TestModule&) = delete;
  TestModule& operator=(const TestModule&) = delete;

  HMODULE get() const { return m_module; }
  // Frees the held module and takes over another.
  void reset(HMODULE module = nullptr) {
    if (m_module) FreeLibrary(m_module);
    m_module = module;
  }

 private:
  HMODULE m_module;
};
