#include "base/DelayImports.h"

#include "base/ResultMacros.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {
// An unbound slot holds its stub, which lies in this image; a bound one holds
// a function of another module.
bool IsInThisImage(FARPROC function) noexcept {
  // The image's headers, reached by address: they lie past the DOS header
  // that the linker's symbol stands for.
  const UINT_PTR base = reinterpret_cast<UINT_PTR>(&__ImageBase);
  const auto& headers = *reinterpret_cast<const IMAGE_NT_HEADERS*>(base + __ImageBase.e_lfanew);
  return reinterpret_cast<UINT_PTR>(function) - base < headers.OptionalHeader.SizeOfImage;
}
}  // namespace

HRESULT BindDelayLoadedLibraries(FARPROC* const* first, FARPROC* const* last) noexcept {
  for (FARPROC* const* slot = first; slot != last; ++slot) {
    const FARPROC stub = *static_cast<FARPROC volatile*>(*slot);
    if (!IsInThisImage(stub)) continue;
    // The stub hands its arguments on to what the helper returns, here a
    // function that takes none and returns the binding's result.
    SetLastError(kDelayImportBindRequest);
    RETURN_IF_FAILED(reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(stub))());
  }
  return S_OK;
}
