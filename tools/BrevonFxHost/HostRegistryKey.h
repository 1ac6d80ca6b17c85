/*
 * Closes the key when the object goes out of scope, unless release has handed it on; put does not
 * close a key already held.
 */
#pragma once
// Owns one open registry key of the host's.
#include <windows.h>

class RegistryKey {
 public:
  RegistryKey() noexcept = default;
  ~RegistryKey() {
    if (m_key) RegCloseKey(m_key);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  HKEY get() const noexcept { return m_key; }
  HKEY* put() noexcept { return &m_key; }
  HKEY release() noexcept {
    HKEY key = m_key;
    m_key = nullptr;
    return key;
  }

 private:
  HKEY m_key = nullptr;
};
