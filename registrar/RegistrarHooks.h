/*
 * Routes heap, COM task memory and text conversion calls through one table of function pointers.
 * Each wrapper copies its pointer once, then calls the hook or the platform's function with the
 * same arguments. Nothing locks the table, so hooks must not change while another thread may call
 * a wrapper.
 */
#pragma once
// Allocation and conversion calls of the registry script engine that tests
// replace to make a failure happen. A null hook means the platform's own
// function; the DLL never sets one.
#include <windows.h>
#include <objbase.h>

#include <cstdlib>

// A block is freed by whatever hook is set at its release, not at its allocation, so blocks from a
// replaced allocator must suit the free function then in force.
struct RegistrarHooks {
  void* (*allocateHeap)(size_t bytes);
  void* (*reallocateHeap)(void* block, size_t bytes);
  void (*freeHeap)(void* block);
  LPVOID(WINAPI* allocateTaskMemory)(SIZE_T bytes);
  LPVOID(WINAPI* reallocateTaskMemory)(LPVOID block, SIZE_T bytes);
  void(WINAPI* freeTaskMemory)(LPVOID block);
  int(WINAPI* multiByteToWideChar)(UINT codePage, DWORD flags, LPCCH bytes, int byteCount,
                                   LPWSTR units, int unitCount);
};

extern RegistrarHooks g_registrarHooks;

inline void* AllocateHeap(size_t bytes) noexcept {
  auto hook = g_registrarHooks.allocateHeap;
  return hook ? hook(bytes) : std::malloc(bytes);
}

inline void* ReallocateHeap(void* block, size_t bytes) noexcept {
  auto hook = g_registrarHooks.reallocateHeap;
  return hook ? hook(block, bytes) : std::realloc(block, bytes);
}

// Owners such as CKeyPath pass null when they hold no block, so a hook must accept it as std::free
// does.
inline void FreeHeap(void* block) noexcept {
  auto hook = g_registrarHooks.freeHeap;
  hook ? hook(block) : std::free(block);
}

inline LPVOID AllocateTaskMemory(SIZE_T bytes) noexcept {
  auto hook = g_registrarHooks.allocateTaskMemory;
  return hook ? hook(bytes) : CoTaskMemAlloc(bytes);
}

inline LPVOID ReallocateTaskMemory(LPVOID block, SIZE_T bytes) noexcept {
  auto hook = g_registrarHooks.reallocateTaskMemory;
  return hook ? hook(block, bytes) : CoTaskMemRealloc(block, bytes);
}

inline void FreeTaskMemory(LPVOID block) noexcept {
  auto hook = g_registrarHooks.freeTaskMemory;
  hook ? hook(block) : CoTaskMemFree(block);
}

inline int ConvertToWide(UINT codePage, DWORD flags, LPCCH bytes, int byteCount, LPWSTR units,
                         int unitCount) noexcept {
  // A hook that returns 0 should also set the last error, which ApplyScriptBytes turns into its
  // result.
  auto hook = g_registrarHooks.multiByteToWideChar;
  return hook ? hook(codePage, flags, bytes, byteCount, units, unitCount)
              : MultiByteToWideChar(codePage, flags, bytes, byteCount, units, unitCount);
}
