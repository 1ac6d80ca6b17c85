#pragma once
// A system library loaded once and kept for the rest of the process.
#include <windows.h>

// Returns the library kept in *kept, or loads it with load() and keeps it.
// Threads that race keep the first one's load; the others give their own
// reference back. Returns null, with load()'s last error, when it fails.
template <class Load>
HMODULE LoadLibraryOnce(PVOID volatile* kept, Load load) noexcept {
  if (PVOID loaded = InterlockedCompareExchangePointer(kept, nullptr, nullptr)) {
    return static_cast<HMODULE>(loaded);
  }
  const HMODULE library = load();
  if (!library) return nullptr;
  if (PVOID first = InterlockedCompareExchangePointer(kept, library, nullptr)) {
    FreeLibrary(library);
    return static_cast<HMODULE>(first);
  }
  return library;
}
