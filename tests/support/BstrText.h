#pragma once
// The text of a BSTR for the tests' comparisons.
#include <windows.h>

#include "base/Bstr.h"

// The text of a BSTR, or an empty string for a null one.
inline const wchar_t* BstrText(const CBstr& text) { return text.get() ? text.get() : L""; }
