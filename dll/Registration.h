#pragma once
// Self-registration: the AppID script, every class of the object map with its
// categories, and the type library, in that order; unregistration mirrors it.
#include <windows.h>

// Registers the AppID, the classes and the type library; stops at the first
// failure and rolls nothing back. The thread's locale is the same afterwards.
HRESULT RegisterModule() noexcept;
// Removes the same in mirror order; the AppID goes only when all else went.
HRESULT UnregisterModule() noexcept;
