#pragma once
#include <windows.h>
#include <propsys.h>

#include "page/AudioFxParams.h"

// The page's copy of the host's parameters, with its own reference on the store.
// Held by the sheet's page and by the page's dialog, each through whatever
// copy of the page description the sheet hands it; it goes when both have
// let go, in either order.
struct PageContext {
  LPARAM AddPageParam;
  LPWSTR pwstrEndpointID;         // the host's pointer; the string is never read
  IPropertyStore* pFxProperties;  // may be null
  int holders;                    // plain count: the page's work runs on one thread
};

// Makes a context from the host's record and takes a reference on its store.
// The caller holds it once. Returns null, with no reference taken, when there
// is no memory.
PageContext* CreatePageContext(const AudioFXExtensionParams& params) noexcept;

// One more holder for context; returns context. Does nothing for null.
PageContext* HoldPageContext(PageContext* context) noexcept;

// Lets go of one hold; the last releases the context's store reference (when
// it has one) and frees the context. Does nothing for null.
void ReleasePageContext(PageContext* context) noexcept;
