#pragma once
// The replacement pairs of a registrar and the expansion of %NAME% references
// in a script.
#include <windows.h>
#include <objbase.h>

#include <cstdint>

// Name/value pairs in the order of appending. Each string is a private copy.
// Names may repeat; the first pair of a name is the one that is found.
class CReplacementMap {
 public:
  CReplacementMap() noexcept = default;
  ~CReplacementMap();
  CReplacementMap(const CReplacementMap&) = delete;
  CReplacementMap& operator=(const CReplacementMap&) = delete;

  // Appends copies of name and value. E_INVALIDARG for a null argument,
  // E_OUTOFMEMORY when a copy or an array cannot grow; on failure the pairs
  // already there are unchanged.
  HRESULT Append(LPCOLESTR name, LPCOLESTR value) noexcept;
  // Frees every pair and both arrays.
  void Reset() noexcept;

  int32_t Count() const noexcept { return m_count; }
  LPCOLESTR NameAt(int32_t index) const noexcept { return m_names[index]; }
  LPCOLESTR ValueAt(int32_t index) const noexcept { return m_values[index]; }

 private:
  LPOLESTR* m_names = nullptr;
  LPOLESTR* m_values = nullptr;
  int32_t m_count = 0;
};

// The value of the first pair whose name equals name (lstrcmpiW), or null.
LPCOLESTR LookupReplacement(const CReplacementMap& map, LPCOLESTR name) noexcept;

// Copies script into a new task-memory text with every %NAME% replaced by its
// value (not scanned again) and every %% by one percent sign; the caller frees
// *expanded with CoTaskMemFree. E_POINTER for a null argument, E_OUTOFMEMORY,
// DISP_E_EXCEPTION for an unclosed reference or an unknown name, E_FAIL for a
// name longer than 31 units. On failure *expanded is null.
HRESULT ExpandScript(const CReplacementMap& map, LPCOLESTR script, LPOLESTR* expanded) noexcept;

class CScriptBuffer;
// ExpandScript into output, which keeps the text; on failure output holds
// none.
HRESULT ExpandScriptInto(const CReplacementMap& map, LPCOLESTR script,
                         CScriptBuffer& output) noexcept;
