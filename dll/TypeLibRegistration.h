#pragma once
// Registration of the type library that a module carries in its own file (or,
// failing that, in the ".tlb" file beside it).
#include <windows.h>
#include <oaidl.h>

// Loads the type library of module's file. Tries the file itself first; when
// that fails, the same path with its extension (the last '.' after the last
// '\', or the end when there is none) replaced by ".tlb". On success *path
// names the file that loaded (free it with SysFreeString) and *library holds a
// reference for the caller; on failure both are null. Fails with E_POINTER for
// a null output, the module file name's error (0x8007007A when it fills
// MAX_PATH characters), E_FAIL when ".tlb" would not fit, the second load's
// failure when neither file loads, E_OUTOFMEMORY for the path string.
HRESULT LoadModuleTypeLib(HINSTANCE module, BSTR* path, ITypeLib** library) noexcept;

// Registers module's type library under the path it loaded from, with the
// directory of its help file as help directory (none when it names no help
// file). Returns RegisterTypeLib's result, or the load failure before it.
HRESULT RegisterModuleTypeLib(HINSTANCE module) noexcept;

// Removes the registration of module's type library, by the identity (id,
// version, locale, target system) that the loaded library reports. Returns
// UnRegisterTypeLib's result, or the failure before it (nothing is removed);
// S_OK when the library was not registered, which leaves nothing to remove.
HRESULT UnregisterModuleTypeLib(HINSTANCE module) noexcept;

// Writes into directory the help file's directory: its text (length
// characters, at most MAX_PATH - 1 of them are looked at) cut right after the
// last '\', '/' or ':', which stays. Without any of them the result is empty.
void CopyHelpDirectory(const wchar_t* helpFile, UINT length,
                       wchar_t (&directory)[MAX_PATH]) noexcept;
