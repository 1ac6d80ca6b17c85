/*
 * Creates the page object, standalone or aggregated, for the requested interface.
 */
#include <new>

#include "com/ComObject.h"
#include "page/BrevonDspPropPage.h"

HRESULT CreatePageInstance(IUnknown* outer, REFIID id, void** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  // When memory runs out, QueryNewObject is passed null.
  if (!outer) return QueryNewObject(new (std::nothrow) CComObject<CBrevonDspPropPage>(), id, out);
  return QueryNewObject(new (std::nothrow) CComAggObject<CBrevonDspPropPage>(outer), id, out);
}
