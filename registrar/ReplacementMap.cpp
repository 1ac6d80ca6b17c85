#include "registrar/ReplacementMap.h"

#include <cwchar>

#include "base/ResultMacros.h"
#include "base/TestSeams.h"
#include "registrar/ReplacementScan.h"
#include "registrar/ScriptBuffer.h"

namespace {

LPOLESTR CopyString(LPCOLESTR text) noexcept {
  const size_t units = std::wcslen(text) + 1;
  auto* copy = static_cast<LPOLESTR>(AllocateHeap(units * sizeof(OLECHAR)));
  if (copy) std::wmemcpy(copy, text, units);
  return copy;
}

// Grows an array of string pointers to count + 1 entries, the new one null.
// On failure the array is unchanged.
bool GrowArray(LPOLESTR*& array, int32_t count) noexcept {
  // The result goes to a separate pointer first: assigning a null straight to array would lose the
  // old block and the strings it points to.
  auto* grown = static_cast<LPOLESTR*>(
      ReallocateHeap(array, (static_cast<size_t>(count) + 1) * sizeof(LPOLESTR)));
  if (!grown) return false;
  grown[count] = nullptr;
  array = grown;
  return true;
}

// Writes the expanded text; the faults end the expansion with their result.
struct ExpansionSink {
  CScriptBuffer& output;

  bool Copy(LPCOLESTR from, size_t units) noexcept { return output.Append(from, units); }
  bool Replace(LPCOLESTR, LPCOLESTR, LPCOLESTR value, size_t units) noexcept {
    return output.Append(value, units);
  }
  HRESULT Fault(LPCOLESTR, ReplacementFault, HRESULT result) noexcept { return result; }
};

}  // namespace

CReplacementMap::~CReplacementMap() { Reset(); }

HRESULT CReplacementMap::Append(LPCOLESTR name, LPCOLESTR value) noexcept {
  if (!name || !value) return E_INVALIDARG;
  if (m_count == INT32_MAX) return E_OUTOFMEMORY;
  LPOLESTR nameCopy = CopyString(name);
  LPOLESTR valueCopy = CopyString(value);
  // If m_names grows and m_values does not, m_names keeps one spare null slot. m_count has not
  // moved, so the next call asks for the same size again and Reset does not visit the slot.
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
  // lstrcmpiW ignores case, so %Module% finds a pair named MODULE.
  for (int32_t i = 0; i < map.Count(); ++i) {
    if (lstrcmpiW(map.NameAt(i), name) == 0) return map.ValueAt(i);
  }
  return nullptr;
}

HRESULT ExpandScriptInto(const CReplacementMap& map, LPCOLESTR script,
                         CScriptBuffer& output) noexcept {
  if (!script) return E_POINTER;
  if (!output.Initialize(std::wcslen(script))) return E_OUTOFMEMORY;
  ExpansionSink sink{output};
  const HRESULT result = ScanReplacements(map, script, sink);
  // A fault can come after some text was appended; that partial text is detached and freed here.
  if (FAILED(result)) FreeTaskMemory(output.Detach());
  return result;
}

HRESULT ExpandScript(const CReplacementMap& map, LPCOLESTR script, LPOLESTR* expanded) noexcept {
  if (!script || !expanded) return E_POINTER;
  *expanded = nullptr;
  CScriptBuffer output;
  RETURN_IF_FAILED(ExpandScriptInto(map, script, output));
  *expanded = output.Detach();
  return S_OK;
}
