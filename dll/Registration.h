#pragma once
// Self-registration: the AppID script, every class of the object map with its
// categories, and the type library, in that order; unregistration mirrors it.
#include <windows.h>

// Registers the AppID, the classes and the type library; stops at the first
// failure and rolls nothing back. The thread's locale is the same afterwards.
// First binds the system libraries that the steps call: a library or function
// that cannot be bound fails the call with its HRESULT before anything is
// written.
HRESULT RegisterModule() noexcept;
// Removes the same in mirror order, binding first as registration does; the
// AppID goes only when all else went. A type library that is not registered
// is nothing to remove, so that a half or never registered module is removed
// whole.
HRESULT UnregisterModule() noexcept;
