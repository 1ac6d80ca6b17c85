#pragma once
// Binding the DLL's delay-loaded libraries before the work that calls them, so
// that a library or function that cannot be found becomes an HRESULT of the
// caller rather than a failed call in the middle of its work.
#include <windows.h>

#include <cstddef>

// The address slot of an import, as the linker names it: the slot that the
// calls go through. For a delay-loaded import it holds the import's stub until
// the import's library is bound.
#define DECLARE_IMPORT_SLOT(function) extern "C" FARPROC __MINGW_IMP_SYMBOL(function)
#define IMPORT_SLOT(function) (&__MINGW_IMP_SYMBOL(function))

// What the binding asks of the delay-load helper: while a thread's last error
// holds this value, the helper binds the stub's library and then, in place of
// the import, runs a function without arguments that returns the HRESULT of
// the binding. Bit 29 marks it as a code that no system function gives.
constexpr DWORD kDelayImportBindRequest = 0xE0B1D001;

// Binds the library of each import in [first, last) (its slot names it), with
// every function the DLL imports from it, unless that import is bound already;
// a library is bound whole or not at all. Imports not delay-loaded (their slot
// holds the function itself) cost a comparison. Returns S_OK, or
// HRESULT_FROM_WIN32 of the first failure: the library's load error
// (ERROR_MOD_NOT_FOUND when it is not there) or the lookup error of one of its
// functions (ERROR_PROC_NOT_FOUND). Libraries bound before a failure stay bound.
HRESULT BindDelayLoadedLibraries(FARPROC* const* first, FARPROC* const* last) noexcept;

template <size_t count>
HRESULT BindDelayLoadedLibraries(FARPROC* const (&slots)[count]) noexcept {
  return BindDelayLoadedLibraries(slots, slots + count);
}
