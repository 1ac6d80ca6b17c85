#pragma once
// The path of the key a walk of a script stands at.
#include <windows.h>

#include <cstddef>
#include <cwchar>

#include "registrar/GrowableArray.h"

// The path of the key being walked, from the root key's name, for the undo
// journal and the fault record: names joined with backslashes. An empty name
// stands for its parent and adds nothing.
class CKeyPath {
 public:
  size_t Length() const noexcept { return m_length; }
  LPCWSTR Text() const noexcept { return m_units.Count() > 0 ? m_units.Data() : L""; }

  // Cuts the path to length units (at most its length) and appends name.
  // False when there is no room; the path is then cut to length.
  bool Set(size_t length, LPCWSTR name) noexcept {
    // Cutting takes no memory: the room of the longer text is there.
    if (m_units.Count() > length) {
      m_units[length] = L'\0';
      m_units.Truncate(length + 1);
    }
    m_length = length;
    const size_t nameUnits = std::wcslen(name);
    if (nameUnits == 0) return true;
    const size_t separator = length > 0 ? 1 : 0;
    const size_t needed = length + separator + nameUnits + 1;
    if (!m_units.Reserve(needed < kFirstUnits ? kFirstUnits : needed)) return false;
    m_units.Truncate(length);
    m_units.AddRange(L"\\", separator);
    m_units.AddRange(name, nameUnits + 1);
    m_length = needed - 1;
    return true;
  }

 private:
  // Room for the paths of most scripts at the first growth.
  static constexpr size_t kFirstUnits = 2048;

  CGrowableArray<wchar_t> m_units;  // the text and its NUL, or nothing
  size_t m_length = 0;
};
