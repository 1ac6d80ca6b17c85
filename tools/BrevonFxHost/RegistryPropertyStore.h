#pragma once
// The host's effect property store: one registry key per endpoint, one value
// per property, written through at each SetValue so that it persists.
//
// Value name: the property key as "{FMTID},PID", as a driver's INF writes it.
// VT_UI4 values are REG_DWORD and VT_LPWSTR values REG_SZ, and round-trip
// exactly; SetValue with VT_EMPTY removes a property; any other type is
// refused with DISP_E_BADVARTYPE and the stored value stays as it was.
// GetValue of a missing property gives S_OK with VT_EMPTY, of a registry value
// of another kind HRESULT_FROM_WIN32(ERROR_INVALID_DATA).
//
// Each endpoint has a key of its own, which stands for the endpoint's device
// key (HKR of a driver's INF); its effect property store is the subkey FX\0.
#include <windows.h>
#include <propsys.h>

#include <string>
#include <vector>

// Where the host keeps its endpoints, below HKEY_CURRENT_USER.
extern const wchar_t kEndpointsPath[];
// An endpoint's own key, below HKEY_CURRENT_USER.
std::wstring EndpointKeyPath(const std::wstring& endpoint);
// Where the host keeps an endpoint's effect property store, below HKEY_CURRENT_USER.
std::wstring EndpointStorePath(const std::wstring& endpoint);

// The names of the endpoints kept below root\kEndpointsPath, in the registry's
// order; none when the key is absent.
HRESULT ListEndpoints(HKEY root, std::vector<std::wstring>& names) noexcept;

// Removes an endpoint's key with its store. HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
// when there is no such endpoint.
HRESULT RemoveEndpoint(HKEY root, const std::wstring& endpoint) noexcept;

// True when name can be an endpoint's key name (one key, not a path).
bool IsValidEndpointName(const std::wstring& name);

// Opens (creating it when absent) the store at root\path. On failure *store
// is null.
HRESULT OpenRegistryPropertyStore(HKEY root, const std::wstring& path,
                                  IPropertyStore** store) noexcept;

// Opens the store at root\path for reading only, creating nothing:
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when it is absent. Its SetValue
// fails (access denied). On failure *store is null.
HRESULT OpenRegistryPropertyStoreToRead(HKEY root, const std::wstring& path,
                                        IPropertyStore** store) noexcept;

// True when root holds the endpoint's key (false also when it cannot be read).
bool HasEndpoint(HKEY root, const std::wstring& endpoint) noexcept;

// The value name of a property key.
std::wstring PropertyValueName(const PROPERTYKEY& key);
