#pragma once
// The component-category step of (un)registration.
#include <windows.h>

#include "module/ObjectMapEntry.h"

// Registers (registering true) or removes a class's component categories, as
// listed by its category map. A null map means the class declares none: S_OK
// at once, and nothing is created, opened or written. No class of this DLL
// declares categories, so a non-null map is not supported and gives E_NOTIMPL
// without touching the registry.
HRESULT UpdateClassCategories(REFCLSID classId, const CategoryMapEntry* categoryMap,
                              bool registering) noexcept;
