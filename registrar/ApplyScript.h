#pragma once
// Applying a registry script's text: the walk that registers and unregisters.
#include <windows.h>
#include <wtypes.h>

class CRegObject;

// Expands text with the registrar's replacements and registers (registering
// != 0) or unregisters every root block of it. An empty expanded text does
// nothing. A registration that fails inside a root block is undone by an
// unregister walk of that block; root blocks before it stay registered. The
// first failure is returned: expansion errors, DISP_E_EXCEPTION for syntax
// errors, the HRESULT of a failing registry call or value conversion.
HRESULT ApplyScript(CRegObject& registrar, LPCOLESTR text, BOOL registering) noexcept;
