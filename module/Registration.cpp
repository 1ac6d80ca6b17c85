// Self-registration exports.
#include <windows.h>

// Refuses without touching the registry; the caller sees a failure code.
STDAPI DllRegisterServer() noexcept { return E_NOTIMPL; }

STDAPI DllUnregisterServer() noexcept { return E_NOTIMPL; }
