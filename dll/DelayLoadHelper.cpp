// The helper that binds a delay-loaded library on the first call of one of its
// imports, for the DLL only: it loads the library once (from the system
// folder) and keeps it for the rest of the process, and writes the functions'
// addresses into their slots.
// The toolchain's own helper carries unloading and load-everything functions
// that the DLL never calls, and the linker keeps them.
//
// It never raises: the DLL's entry points bind the libraries they call before
// they start (base/DelayImports.h), and the helper answers their bind
// requests with the result. A call that reaches an import that cannot be
// bound without having bound it first gets a stand-in that returns a failure.
#include <windows.h>
#include <delayimp.h>

#include "base/DelayImports.h"
#include "base/LibraryOnce.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {
template <class T>
T* AtAddress(RVA address) noexcept {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(&__ImageBase) + address);
}

// The error of the platform call that just failed, or fallback when it left
// none: a failure is never reported as success.
DWORD LastErrorOr(DWORD fallback) noexcept {
  const DWORD code = GetLastError();
  return code == ERROR_SUCCESS ? fallback : code;
}

HMODULE LoadOnce(const ImgDelayDescr& descriptor) noexcept {
  return LoadLibraryOnce(AtAddress<PVOID>(descriptor.rvaHmod), [&descriptor] {
    return LoadLibraryExA(AtAddress<const char>(descriptor.rvaDLLName), nullptr,
                          LOAD_LIBRARY_SEARCH_SYSTEM32);
  });
}

const char* NameOf(const IMAGE_THUNK_DATA& entry) noexcept {
  return IMAGE_SNAP_BY_ORDINAL(entry.u1.Ordinal)
             ? reinterpret_cast<const char*>(IMAGE_ORDINAL(entry.u1.Ordinal))
             : reinterpret_cast<const char*>(
                   AtAddress<const IMAGE_IMPORT_BY_NAME>(entry.u1.AddressOfData)->Name);
}

// Loads the library and writes every function the DLL imports from it into
// its slot: all of them, or, when one is missing, none, so that a bound slot
// means a bound library. Returns the Win32 error, ERROR_SUCCESS when bound.
DWORD BindLibrary(const ImgDelayDescr& descriptor) noexcept {
  const HMODULE library = LoadOnce(descriptor);
  if (!library) return LastErrorOr(ERROR_MOD_NOT_FOUND);
  auto* const slots = AtAddress<FARPROC>(descriptor.rvaIAT);
  const auto* const names = AtAddress<const IMAGE_THUNK_DATA>(descriptor.rvaINT);
  for (int pass = 0; pass < 2; ++pass) {
    const bool isWriting = pass == 1;
    for (size_t i = 0; names[i].u1.AddressOfData; ++i) {
      const FARPROC function = GetProcAddress(library, NameOf(names[i]));
      if (!function) return LastErrorOr(ERROR_PROC_NOT_FOUND);
      // Other threads call through the slots without a lock.
      if (isWriting) {
        InterlockedExchangePointer(reinterpret_cast<PVOID*>(&slots[i]),
                                   reinterpret_cast<PVOID>(function));
      }
    }
  }
  return ERROR_SUCCESS;
}

// Stands in for an import that could not be bound, with the binding's error
// as an HRESULT: the answer to a bind request that failed, and, on a path
// that called an import without binding it first, a failure that the
// registry and COM functions that make up most imports report as one of
// their own kind.
HRESULT WINAPI ReportUnboundImport() noexcept { return HRESULT_FROM_WIN32(GetLastError()); }
}  // namespace

// Called by the import's stub with the library's descriptor and the slot of
// the function; returns what the stub then calls with the caller's arguments.
// Binds the whole library, as a bind request does. A bind request that
// succeeded gets GetLastError, which then answers ERROR_SUCCESS (S_OK).
extern "C" FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr descriptor, FARPROC* slot) noexcept {
  const DWORD callerError = GetLastError();
  const DWORD code = BindLibrary(*descriptor);
  const bool isBindRequest = callerError == kDelayImportBindRequest;
  SetLastError(code != ERROR_SUCCESS || isBindRequest ? code : callerError);
  if (code != ERROR_SUCCESS)
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&ReportUnboundImport));
  return isBindRequest ? reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&GetLastError)) : *slot;
}
