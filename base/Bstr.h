#pragma once
// Owns one BSTR.
#include <windows.h>
#include <oleauto.h>

#include <utility>

class CBstr {
 public:
  CBstr() noexcept = default;
  // Takes over a string the caller owns.
  explicit CBstr(BSTR owned) noexcept : m_string(owned) {}
  CBstr(CBstr&& other) noexcept : m_string(other.release()) {}
  CBstr& operator=(CBstr&& other) noexcept {
    reset(other.release());
    return *this;
  }
  CBstr(const CBstr&) = delete;
  CBstr& operator=(const CBstr&) = delete;
  ~CBstr() { reset(); }

  BSTR get() const noexcept { return m_string; }
  // Frees the held string and takes over owned.
  void reset(BSTR owned = nullptr) noexcept {
    BSTR old = std::exchange(m_string, owned);
    if (old) SysFreeString(old);
  }
  // Frees the held string and hands out the slot for an out parameter.
  BSTR* put() noexcept {
    reset();
    return &m_string;
  }
  // Gives up the string without freeing it.
  BSTR release() noexcept { return std::exchange(m_string, nullptr); }

 private:
  BSTR m_string = nullptr;
};
