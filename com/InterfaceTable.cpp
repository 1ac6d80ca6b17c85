#include "com/InterfaceTable.h"

namespace {
IUnknown* ViewAt(void* object, DWORD_PTR offset) noexcept {
  return reinterpret_cast<IUnknown*>(static_cast<char*>(object) + offset);
}

HRESULT HandOutView(void* object, DWORD_PTR offset, void** out) noexcept {
  IUnknown* view = ViewAt(object, offset);
  view->AddRef();
  *out = view;
  return S_OK;
}
}  // namespace

HRESULT QueryInterfaceFromTable(void* object, const InterfaceTableEntry* table, REFIID id,
                                void** out) noexcept {
  if (!object || !table) return E_INVALIDARG;
  if (!out) return E_POINTER;
  if (IsEqualIID(id, IID_IUnknown)) return HandOutView(object, table[0].value, out);

  for (const InterfaceTableEntry* entry = table; entry->function; ++entry) {
    const bool hasId = entry->id != nullptr;
    if (hasId && !IsEqualIID(*entry->id, id)) continue;
    if (entry->function == kSimpleEntry) return HandOutView(object, entry->value, out);
    const HRESULT hr = entry->function(object, id, out, entry->value);
    if (hr == S_OK) return S_OK;
    if (hasId && FAILED(hr)) {
      *out = nullptr;
      return hr;
    }
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
