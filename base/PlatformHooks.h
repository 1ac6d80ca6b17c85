#pragma once
// The DLL's one set of seams: platform calls that tests replace to make a
// failure happen (a lock that cannot be created, a debugger that is attached,
// memory that runs out, no comctl32, a sheet that cannot make the page). A
// null hook means the platform's own function; the DLL never sets one.
// Zero-initialised, so the hooks are usable before any constructor of the
// process-wide records runs.
#include <windows.h>
#include <oleauto.h>
#include <prsht.h>

struct PlatformHooks {
  BOOL(WINAPI* initializeCriticalSectionEx)(LPCRITICAL_SECTION, DWORD, DWORD);
  BOOL(WINAPI* isDebuggerPresent)();
  void(WINAPI* outputDebugString)(LPCWSTR);
  HRESULT(WINAPI* loadRegTypeLib)(REFGUID, WORD, WORD, LCID, ITypeLib**);
  // Every new and delete of the DLL's code (base/GlobalNewDelete.cpp). A hook pair
  // must hand out blocks that free() can release and release them with it:
  // blocks may be freed by the other side of a change of hooks.
  void* (*allocateMemory)(size_t bytes);
  void (*freeMemory)(void* block);
  BSTR(WINAPI* sysAllocString)(const OLECHAR* text);
  DWORD(WINAPI* getModuleFileName)(HMODULE module, LPWSTR path, DWORD capacity);
  // The sheet's page maker, in place of the one found in comctl32.
  HPROPSHEETPAGE(WINAPI* createPropertySheetPage)(LPCPROPSHEETPAGEW page);
  // Must return comctl32 or a module with its sheet functions, or null with
  // the thread's last error set. Called on every AddPages; nothing is kept.
  HMODULE (*loadCommonControls)();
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

inline BSTR CallSysAllocString(const OLECHAR* text) noexcept {
  auto hook = g_platformHooks.sysAllocString;
  return hook ? hook(text) : SysAllocString(text);
}

inline DWORD CallGetModuleFileName(HMODULE module, LPWSTR path, DWORD capacity) noexcept {
  auto hook = g_platformHooks.getModuleFileName;
  return hook ? hook(module, path, capacity) : GetModuleFileNameW(module, path, capacity);
}
