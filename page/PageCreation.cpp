#include <new>

#include "page/BrevonDspPropPage.h"

namespace {
// Queries a new object for id; any result but S_OK destroys it again.
template <class Object>
HRESULT QueryNewObject(Object* object, REFIID id, void** out) noexcept {
  const HRESULT hr = object->QueryInterface(id, out);
  if (hr != S_OK) {
    *out = nullptr;
    delete object;
  }
  return hr;
}
}  // namespace

HRESULT CreatePageInstance(IUnknown* outer, REFIID id, void** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!outer) {
    auto object = new (std::nothrow) CComObject<CBrevonDspPropPage>();
    if (!object) return E_OUTOFMEMORY;
    return QueryNewObject(object, id, out);
  }
  auto aggregate = new (std::nothrow) CComAggObject<CBrevonDspPropPage>(outer);
  if (!aggregate) return E_OUTOFMEMORY;
  return QueryNewObject(aggregate, id, out);
}
