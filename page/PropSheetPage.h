#pragma once
// The page description in its full current layout. The platform headers end
// at the 96-byte layout; the sheet also knows a header-bitmap member after
// hActCtx, and a description says which layout it uses through dwSize.
#include <windows.h>
#include <prsht.h>

#include <cstddef>

struct PropSheetPageDescription {
  PROPSHEETPAGEW page;  // dwSize names this whole structure
  union {
    HBITMAP hbmHeader;
    LPCWSTR pszbmHeader;
  };
};

static_assert(sizeof(PropSheetPageDescription) == 104, "the sheet expects 104 bytes");
static_assert(offsetof(PropSheetPageDescription, hbmHeader) == sizeof(PROPSHEETPAGEW),
              "the header bitmap follows hActCtx");
