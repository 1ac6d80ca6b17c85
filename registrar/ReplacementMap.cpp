#include "registrar/ReplacementMap.h"

#include <cwchar>

#include "registrar/RegistrarHooks.h"
#include "registrar/ScriptBuffer.h"

namespace {

constexpr size_t kNameUnits = 32;  // a reference name holds at most 31 units

LPOLESTR CopyString(LPCOLESTR text) noexcept {
  const size_t units = std::wcslen(text) + 1;
  auto* copy = static_cast<LPOLESTR>(AllocateHeap(units * sizeof(OLECHAR)));
  if (copy) std::wmemcpy(copy, text, units);
  return copy;
}

// Grows an array of string pointers to count + 1 entries, the new one null.
// On failure the array is unchanged.
bool GrowArray(LPOLESTR*& array, int32_t count) noexcept {
  auto* grown = static_cast<LPOLESTR*>(
      ReallocateHeap(array, (static_cast<size_t>(count) + 1) * sizeof(LPOLESTR)));
  if (!grown) return false;
  grown[count] = nullptr;
  array = grown;
  return true;
}

}  // namespace

CReplacementMap::~CReplacementMap() { Reset(); }

HRESULT CReplacementMap::Append(LPCOLESTR name, LPCOLESTR value) noexcept {
  if (!name || !value) return E_INVALIDARG;
  if (m_count == INT32_MAX) return E_OUTOFMEMORY;
  LPOLESTR nameCopy = CopyString(name);
  LPOLESTR valueCopy = CopyString(value);
  if (!nameCopy || !valueCopy || !GrowArray(m_names, m_count) || !GrowArray(m_values, m_count)) {
    FreeHeap(nameCopy);
    FreeHeap(valueCopy);
    return E_OUTOFMEMORY;
  }
  m_names[m_count] = nameCopy;
  m_values[m_count] = valueCopy;
  ++m_count;
  return S_OK;
}

void CReplacementMap::Reset() noexcept {
  for (int32_t i = 0; i < m_count; ++i) {
    FreeHeap(m_names[i]);
    FreeHeap(m_values[i]);
  }
  FreeHeap(m_names);
  FreeHeap(m_values);
  m_names = nullptr;
  m_values = nullptr;
  m_count = 0;
}

LPCOLESTR LookupReplacement(const CReplacementMap& map, LPCOLESTR name) noexcept {
  for (int32_t i = 0; i < map.Count(); ++i) {
    if (lstrcmpiW(map.NameAt(i), name) == 0) return map.ValueAt(i);
  }
  return nullptr;
}

HRESULT ExpandScript(const CReplacementMap& map, LPCOLESTR script, LPOLESTR* expanded) noexcept {
  if (!script || !expanded) return E_POINTER;
  *expanded = nullptr;
  CScriptBuffer output;
  if (!output.Initialize(std::wcslen(script))) return E_OUTOFMEMORY;

  LPCOLESTR cursor = script;
  while (*cursor) {
    if (*cursor != L'%') {
      // A run of whole characters up to the next percent sign, copied at once.
      LPCOLESTR runEnd = cursor;
      do {
        runEnd = CharNextW(runEnd);
      } while (*runEnd && *runEnd != L'%');
      if (!output.Append(cursor, static_cast<size_t>(runEnd - cursor))) return E_OUTOFMEMORY;
      cursor = runEnd;
      continue;
    }
    cursor = CharNextW(cursor);
    if (*cursor == L'%') {
      if (!output.Append(L"%", 1)) return E_OUTOFMEMORY;
      cursor = CharNextW(cursor);
      continue;
    }
    LPCOLESTR closing = cursor;
    while (*closing && *closing != L'%') closing = CharNextW(closing);
    if (!*closing) return DISP_E_EXCEPTION;
    const size_t nameUnits = static_cast<size_t>(closing - cursor);
    if (nameUnits >= kNameUnits) return E_FAIL;
    OLECHAR name[kNameUnits];
    std::wmemcpy(name, cursor, nameUnits);
    name[nameUnits] = L'\0';
    LPCOLESTR value = LookupReplacement(map, name);
    if (!value) return DISP_E_EXCEPTION;
    if (!output.Append(value, std::wcslen(value))) return E_OUTOFMEMORY;
    cursor = CharNextW(closing);
  }
  *expanded = output.Detach();
  return S_OK;
}
