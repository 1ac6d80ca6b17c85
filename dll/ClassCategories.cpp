#include "dll/ClassCategories.h"

HRESULT UpdateClassCategories(REFCLSID, const CategoryMapEntry* categoryMap, bool) noexcept {
  if (!categoryMap) return S_OK;
  // Writing categories would need a category map layout and the component
  // category manager; reporting success without doing it would hide the gap.
  return E_NOTIMPL;
}
