#pragma once
// Platform calls that tests replace to make a failure happen (a lock that cannot
// be created, a debugger that is attached). A null hook means the platform's own
// function; the DLL never sets one. Zero-initialised, so the hooks are usable
// before any constructor of the process-wide records runs.
#include <windows.h>
#include <oleauto.h>

struct PlatformHooks {
  BOOL(WINAPI* initializeCriticalSectionEx)(LPCRITICAL_SECTION, DWORD, DWORD);
  BOOL(WINAPI* isDebuggerPresent)();
  void(WINAPI* outputDebugString)(LPCWSTR);
  HRESULT(WINAPI* loadRegTypeLib)(REFGUID, WORD, WORD, LCID, ITypeLib**);
};

extern PlatformHooks g_platformHooks;

inline BOOL CallInitializeCriticalSectionEx(LPCRITICAL_SECTION section, DWORD spinCount,
                                            DWORD flags) noexcept {
  auto hook = g_platformHooks.initializeCriticalSectionEx;
  return hook ? hook(section, spinCount, flags) : InitializeCriticalSectionEx(section, spinCount, flags);
}

inline BOOL CallIsDebuggerPresent() noexcept {
  auto hook = g_platformHooks.isDebuggerPresent;
  return hook ? hook() : IsDebuggerPresent();
}

inline void CallOutputDebugString(LPCWSTR text) noexcept {
  auto hook = g_platformHooks.outputDebugString;
  hook ? hook(text) : OutputDebugStringW(text);
}

inline HRESULT CallLoadRegTypeLib(REFGUID library, WORD major, WORD minor, LCID locale,
                                  ITypeLib** typeLib) noexcept {
  auto hook = g_platformHooks.loadRegTypeLib;
  return hook ? hook(library, major, minor, locale, typeLib)
              : LoadRegTypeLib(library, major, minor, locale, typeLib);
}
