#pragma once
// The host's effect property store: one registry key per endpoint, one value
// per property, written through at each SetValue so that it persists.
//
// Value name: the property key as "{FMTID},PID". VT_UI4 values are REG_DWORD
// and round-trip exactly; SetValue with VT_EMPTY removes a property; any other
// type is refused with DISP_E_BADVARTYPE and the stored value stays as it was.
// GetValue of a missing property gives S_OK with VT_EMPTY, of a registry value
// that this store did not write HRESULT_FROM_WIN32(ERROR_INVALID_DATA).
#include <windows.h>
#include <propsys.h>

#include <string>

// Where the host keeps an endpoint's store, below HKEY_CURRENT_USER.
std::wstring EndpointStorePath(const std::wstring& endpoint);

// True when name can be an endpoint's key name (one key, not a path).
bool IsValidEndpointName(const std::wstring& name);

// Opens (creating it when absent) the store at root\path. On failure *store
// is null.
HRESULT OpenRegistryPropertyStore(HKEY root, const std::wstring& path, IPropertyStore** store) noexcept;

// The value name of a property key.
std::wstring PropertyValueName(const PROPERTYKEY& key);
