#pragma once
// The path of the key a walk of a script stands at.
#include <windows.h>

#include <cstddef>
#include <cwchar>

#include "base/PlatformHooks.h"

// The path of the key being walked, from the root key's name, for the undo
// journal and the fault record: names joined with backslashes. An empty name
// stands for its parent and adds nothing.
class CKeyPath {
 public:
  CKeyPath() noexcept = default;
  ~CKeyPath() { FreeHeap(m_units); }
  CKeyPath(const CKeyPath&) = delete;
  CKeyPath& operator=(const CKeyPath&) = delete;

  size_t Length() const noexcept { return m_length; }
  LPCWSTR Text() const noexcept { return m_units ? m_units : L""; }

  // Cuts the path to length units and appends name. False when there is no
  // room; the path is then cut to length.
  bool Set(size_t length, LPCWSTR name) noexcept {
    m_length = length;
    if (m_units) m_units[m_length] = L'\0';
    const size_t nameUnits = std::wcslen(name);
    if (nameUnits == 0) return true;
    const size_t separator = m_length > 0 ? 1 : 0;
    const size_t needed = m_length + separator + nameUnits + 1;
    if (needed > m_capacity) {
      size_t capacity = m_capacity ? m_capacity : 2048;
      while (capacity < needed) capacity *= 2;
      void* grown = ReallocateHeap(m_units, capacity * sizeof(wchar_t));
      if (!grown) return false;
      m_units = static_cast<wchar_t*>(grown);
      m_capacity = capacity;
    }
    if (separator) m_units[m_length++] = L'\\';
    std::wmemcpy(m_units + m_length, name, nameUnits + 1);
    m_length += nameUnits;
    return true;
  }

 private:
  wchar_t* m_units = nullptr;
  size_t m_length = 0;
  size_t m_capacity = 0;
};
