#pragma once
// Owns one BSTR.
#include <windows.h>
#include <oleauto.h>

#include <utility>

class CBstr {
 public:
  CBstr() noexcept = default;
  ~CBstr() { SysFreeString(m_string); }
  CBstr(const CBstr&) = delete;
  CBstr& operator=(const CBstr&) = delete;

  BSTR get() const noexcept { return m_string; }
  // Frees the held string and hands out the slot for an out parameter.
  BSTR* put() noexcept {
    SysFreeString(std::exchange(m_string, nullptr));
    return &m_string;
  }
  // Gives up the string without freeing it.
  BSTR release() noexcept { return std::exchange(m_string, nullptr); }

 private:
  BSTR m_string = nullptr;
};
