#pragma once
// Calls of the page code that tests replace to make a failure happen (no
// memory for a context or a controller, a sheet that cannot make the page).
// A null hook means the real call; the DLL never sets one.
#include <windows.h>
#include <prsht.h>

struct PageContext;
class CBrevonDspPropPage;
template <class T>
class CComObject;

struct PageHooks {
  // Must return a block that `delete` frees, or null.
  PageContext* (*newPageContext)();
  // Must return an object built with `new`, or null.
  CComObject<CBrevonDspPropPage>* (*newController)();
  HPROPSHEETPAGE(WINAPI* createPropertySheetPage)(LPCPROPSHEETPAGEW page);
};

extern PageHooks g_pageHooks;
