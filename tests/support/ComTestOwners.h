#pragma once
// The owners tests use: the DLL's own (a COM reference, a BSTR, a handle).
#include <windows.h>

#include "base/Bstr.h"
#include "base/ComRef.h"
#include "base/UniqueHandle.h"

// The text of a BSTR, or an empty string for a null one.
inline const wchar_t* BstrText(const CBstr& text) { return text.get() ? text.get() : L""; }
