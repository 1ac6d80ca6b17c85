#pragma once
// Owns one BSTR: the one handle owner, freeing the string when it goes.
#include <windows.h>
#include <oleauto.h>

#include "base/UniqueHandle.h"

using CBstr = CUniqueHandle<BSTR, SysFreeString>;
