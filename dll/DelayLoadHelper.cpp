// The helper that binds a delay-loaded import on its first call, for the DLL
// only: it loads the library once (from the system folder) and keeps it for
// the rest of the process, and writes the function's address into its slot.
// The toolchain's own helper carries unloading and load-everything functions
// that the DLL never calls, and the linker keeps them.
#include <windows.h>
#include <delayimp.h>

#include "base/LibraryOnce.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {
template <class T>
T* AtAddress(RVA address) noexcept {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(&__ImageBase) + address);
}

// As the platform's helper reports it: an exception that nobody is expected
// to handle, since the DLL cannot go on without its system libraries.
void RaiseLoadFailure(DWORD code) noexcept {
  RaiseException(VcppException(ERROR_SEVERITY_ERROR, code), 0, 0, nullptr);
}

HMODULE LoadOnce(const ImgDelayDescr& descriptor) noexcept {
  return LoadLibraryOnce(AtAddress<PVOID>(descriptor.rvaHmod), [&descriptor] {
    return LoadLibraryExA(AtAddress<const char>(descriptor.rvaDLLName), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  });
}
}  // namespace

// Called by the import's stub with the library's descriptor and the slot of
// the function; returns the function, which the stub then calls.
extern "C" FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr descriptor, FARPROC* slot) {
  const HMODULE library = LoadOnce(*descriptor);
  if (!library) {
    RaiseLoadFailure(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  const auto* slots = AtAddress<FARPROC>(descriptor->rvaIAT);
  const IMAGE_THUNK_DATA& name = AtAddress<const IMAGE_THUNK_DATA>(descriptor->rvaINT)[slot - slots];
  const char* functionName =
      IMAGE_SNAP_BY_ORDINAL(name.u1.Ordinal)
          ? reinterpret_cast<const char*>(IMAGE_ORDINAL(name.u1.Ordinal))
          : reinterpret_cast<const char*>(AtAddress<const IMAGE_IMPORT_BY_NAME>(name.u1.AddressOfData)->Name);
  const FARPROC function = GetProcAddress(library, functionName);
  if (!function) {
    RaiseLoadFailure(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  *slot = function;
  return function;
}
