#pragma once
#include <windows.h>
#include <propsys.h>

#include "page/AudioFxParams.h"

// The page's copy of the host's parameters, with its own reference on the store.
struct PageContext {
  LPARAM AddPageParam;
  LPWSTR pwstrEndpointID;  // the host's pointer; the string is never read
  IPropertyStore* pFxProperties;  // may be null
};

// Makes a context from the host's record and takes a reference on its store.
// Returns null, with no reference taken, when there is no memory.
PageContext* CreatePageContext(const AudioFXExtensionParams& params) noexcept;

// Releases the context's store reference (when it has one), then frees the
// context. Does nothing for null.
void FreePageContext(PageContext* context) noexcept;
