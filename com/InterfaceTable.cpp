#include "com/InterfaceTable.h"

HRESULT WalkOtherEntries(void* object, const InterfaceTableEntry* entry, REFIID id,
                         void** out) noexcept {
  for (; entry->function; ++entry) {
    const bool hasId = entry->id != nullptr;
    if (hasId && !IsSameId(id, *entry->id)) continue;
    if (entry->function == kSimpleEntry) {
      auto view = reinterpret_cast<IUnknown*>(static_cast<char*>(object) + entry->value);
      view->AddRef();
      *out = view;
      return S_OK;
    }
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

HRESULT QueryInterfaceFromTable(void* object, const InterfaceTableEntry* table, REFIID id,
                                void** out) noexcept {
  if (!object || !table) return E_INVALIDARG;
  if (!out) return E_POINTER;
  if (IsSameId(id, kUnknownId)) {
    auto view = reinterpret_cast<IUnknown*>(static_cast<char*>(object) + table->value);
    view->AddRef();
    *out = view;
    return S_OK;
  }
  return QueryRemainingEntries(object, table, id, out);
}
