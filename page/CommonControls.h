#pragma once
// comctl32's property sheet functions, reached only when a page is added. The
// library is loaded on the first call and kept for the rest of the process, so
// that a process that loads the DLL only to register it, or for Automation,
// never loads comctl32.
#include <windows.h>
#include <prsht.h>

struct SheetFunctions {
  HPROPSHEETPAGE(WINAPI* createPage)(LPCPROPSHEETPAGEW page);
  BOOL(WINAPI* destroyPage)(HPROPSHEETPAGE page);
};

// Fills functions from comctl32, loading it the first time. Returns S_OK, or
// the failed load's error as an HRESULT (HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)
// when there is no comctl32) or the failed lookup's; on failure functions is
// unchanged, nothing is kept, and the next call tries again.
HRESULT LoadSheetFunctions(SheetFunctions& functions) noexcept;
