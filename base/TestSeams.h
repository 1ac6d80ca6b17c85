#pragma once
// The seams of the DLL's code and of the tools that link it: platform calls
// that tests replace to make a failure happen (a lock that cannot be created,
// a debugger that is attached, memory that runs out, a script that cannot be
// converted, no comctl32, a sheet that cannot make the page), or to show the
// host's doctor a driver store that a test may write. A null hook means the
// platform's own function. In BrevonUI.dll nothing can set a hook: the table
// is not exported and no code of the DLL writes it, so the DLL always calls
// the platform. Only the test programs and tools, which link the same code as
// a static library, set hooks, in their own copy of the table.
// Zero-initialised, so the hooks are usable before any constructor of the
// process-wide records runs.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <prsht.h>

#include <cstdlib>

struct TestSeams {
  BOOL(WINAPI* initializeCriticalSectionEx)(LPCRITICAL_SECTION, DWORD, DWORD);
  BOOL(WINAPI* isDebuggerPresent)();
  void(WINAPI* outputDebugString)(LPCWSTR);
  HRESULT(WINAPI* loadRegTypeLib)(REFGUID, WORD, WORD, LCID, ITypeLib**);
  // Every new and delete of the DLL's code (base/GlobalNewDelete.cpp). A hook pair
  // must hand out blocks that free() can release and release them with it:
  // blocks may be freed by the other side of a change of hooks.
  void* (*allocateMemory)(size_t bytes);
  void (*freeMemory)(void* block);
  // The registry script engine's heap blocks and task memory, and its
  // conversion of a script resource's bytes.
  void* (*allocateHeap)(size_t bytes);
  void* (*reallocateHeap)(void* block, size_t bytes);
  void (*freeHeap)(void* block);
  LPVOID(WINAPI* allocateTaskMemory)(SIZE_T bytes);
  LPVOID(WINAPI* reallocateTaskMemory)(LPVOID block, SIZE_T bytes);
  void(WINAPI* freeTaskMemory)(LPVOID block);
  int(WINAPI* multiByteToWideChar)(UINT codePage, DWORD flags, LPCCH bytes, int byteCount,
                                   LPWSTR units, int unitCount);
  BSTR(WINAPI* sysAllocString)(const OLECHAR* text);
  DWORD(WINAPI* getModuleFileName)(HMODULE module, LPWSTR path, DWORD capacity);
  // The system folder, in which the host's doctor finds the driver store.
  UINT(WINAPI* getSystemDirectory)(LPWSTR path, UINT capacity);
  HRESULT(WINAPI* coCreateInstance)
  (REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID id, LPVOID* object);
  // The sheet's page maker, in place of the one found in comctl32.
  HPROPSHEETPAGE(WINAPI* createPropertySheetPage)(LPCPROPSHEETPAGEW page);
  // Must return comctl32 or a module with its sheet functions, or null with
  // the thread's last error set. Called on every AddPages; nothing is kept.
  HMODULE (*loadCommonControls)();
};

extern TestSeams g_testSeams;

inline BOOL CallInitializeCriticalSectionEx(LPCRITICAL_SECTION section, DWORD spinCount,
                                            DWORD flags) noexcept {
  auto hook = g_testSeams.initializeCriticalSectionEx;
  return hook ? hook(section, spinCount, flags)
              : InitializeCriticalSectionEx(section, spinCount, flags);
}

inline BOOL CallIsDebuggerPresent() noexcept {
  auto hook = g_testSeams.isDebuggerPresent;
  return hook ? hook() : IsDebuggerPresent();
}

inline void CallOutputDebugString(LPCWSTR text) noexcept {
  auto hook = g_testSeams.outputDebugString;
  hook ? hook(text) : OutputDebugStringW(text);
}

inline HRESULT CallLoadRegTypeLib(REFGUID library, WORD major, WORD minor, LCID locale,
                                  ITypeLib** typeLib) noexcept {
  auto hook = g_testSeams.loadRegTypeLib;
  return hook ? hook(library, major, minor, locale, typeLib)
              : LoadRegTypeLib(library, major, minor, locale, typeLib);
}

inline BSTR CallSysAllocString(const OLECHAR* text) noexcept {
  auto hook = g_testSeams.sysAllocString;
  return hook ? hook(text) : SysAllocString(text);
}

inline DWORD CallGetModuleFileName(HMODULE module, LPWSTR path, DWORD capacity) noexcept {
  auto hook = g_testSeams.getModuleFileName;
  return hook ? hook(module, path, capacity) : GetModuleFileNameW(module, path, capacity);
}

inline UINT CallGetSystemDirectory(LPWSTR path, UINT capacity) noexcept {
  auto hook = g_testSeams.getSystemDirectory;
  return hook ? hook(path, capacity) : GetSystemDirectoryW(path, capacity);
}

inline HRESULT CallCoCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID id,
                                    LPVOID* object) noexcept {
  auto hook = g_testSeams.coCreateInstance;
  return hook ? hook(classId, outer, context, id, object)
              : CoCreateInstance(classId, outer, context, id, object);
}

inline void* AllocateHeap(size_t bytes) noexcept {
  auto hook = g_testSeams.allocateHeap;
  return hook ? hook(bytes) : std::malloc(bytes);
}

inline void* ReallocateHeap(void* block, size_t bytes) noexcept {
  auto hook = g_testSeams.reallocateHeap;
  return hook ? hook(block, bytes) : std::realloc(block, bytes);
}

inline void FreeHeap(void* block) noexcept {
  auto hook = g_testSeams.freeHeap;
  hook ? hook(block) : std::free(block);
}

inline LPVOID AllocateTaskMemory(SIZE_T bytes) noexcept {
  auto hook = g_testSeams.allocateTaskMemory;
  return hook ? hook(bytes) : CoTaskMemAlloc(bytes);
}

inline LPVOID ReallocateTaskMemory(LPVOID block, SIZE_T bytes) noexcept {
  auto hook = g_testSeams.reallocateTaskMemory;
  return hook ? hook(block, bytes) : CoTaskMemRealloc(block, bytes);
}

inline void FreeTaskMemory(LPVOID block) noexcept {
  auto hook = g_testSeams.freeTaskMemory;
  hook ? hook(block) : CoTaskMemFree(block);
}

inline int ConvertToWide(UINT codePage, DWORD flags, LPCCH bytes, int byteCount, LPWSTR units,
                         int unitCount) noexcept {
  auto hook = g_testSeams.multiByteToWideChar;
  return hook ? hook(codePage, flags, bytes, byteCount, units, unitCount)
              : MultiByteToWideChar(codePage, flags, bytes, byteCount, units, unitCount);
}
