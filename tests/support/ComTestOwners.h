#pragma once
// Small owners for the COM references, BSTRs and modules that tests take.
#include <windows.h>
#include <oleauto.h>

#include <utility>

// Owns one COM reference.
template <class T>
class TestComRef {
 public:
  TestComRef() = default;
  ~TestComRef() { reset(); }
  TestComRef(const TestComRef&) = delete;
  TestComRef& operator=(const TestComRef&) = delete;

  T* get() const { return m_pointer; }
  T* operator->() const { return m_pointer; }
  explicit operator bool() const { return m_pointer != nullptr; }
  T** put() {
    reset();
    return &m_pointer;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    if (m_pointer) std::exchange(m_pointer, nullptr)->Release();
  }

 private:
  T* m_pointer = nullptr;
};

// Owns one BSTR.
class TestBstr {
 public:
  TestBstr() = default;
  ~TestBstr() { SysFreeString(m_string); }
  TestBstr(const TestBstr&) = delete;
  TestBstr& operator=(const TestBstr&) = delete;

  BSTR get() const { return m_string; }
  BSTR* put() {
    SysFreeString(std::exchange(m_string, nullptr));
    return &m_string;
  }
  // The text, or an empty string for a null BSTR.
  const wchar_t* text() const { return m_string ? m_string : L""; }

 private:
  BSTR m_string = nullptr;
};

// Owns one loaded module (FreeLibrary when it goes).
class TestModule {
 public:
  explicit TestModule(HMODULE module = nullptr) : m_module(module) {}
  ~TestModule() {
    if (m_module) FreeLibrary(m_module);
  }
  TestModule(const TestModule&) = delete;
  TestModule& operator=(const TestModule&) = delete;

  HMODULE get() const { return m_module; }

 private:
  HMODULE m_module;
};
