#pragma once
// Applying a registry script's text: the walk that registers and unregisters.
#include <windows.h>
#include <wtypes.h>

class CRegObject;

// Expands text with the registrar's replacements and registers (registering
// != 0) or unregisters every root block of it. An empty expanded text does
// nothing. Each root block is read to its end before it is registered, so a
// block that cannot be read, or whose value texts do not convert, writes
// nothing; a registry call that fails inside a root block is undone exactly
// (created keys and added values go, overwritten values get their old data
// back, trees that ForceRemove and Delete removed come back, keys that were
// there before stay); root blocks before it stay. A ForceRemove or Delete
// that cannot remove its whole tree fails its entry. Unregistering first
// checks the whole script as registering checks it, value texts included: a
// script that registering would refuse deletes nothing. A registry call that
// fails while unregistering stops there; what was deleted stays deleted. The first failure is
// returned: expansion errors, DISP_E_EXCEPTION for syntax errors, the HRESULT of a failing registry
// call or value conversion.
HRESULT ApplyScript(CRegObject& registrar, LPCOLESTR text, BOOL registering) noexcept;
