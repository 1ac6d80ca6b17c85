#include "page/CommonControls.h"

#include "base/PlatformHooks.h"

namespace {
// comctl32 once loaded. Never freed: the pages made with it call back into it
// for as long as the process shows them.
PVOID volatile g_commonControls = nullptr;

HRESULT FailureFromLastError() noexcept {
  const DWORD code = GetLastError();
  return code != ERROR_SUCCESS ? HRESULT_FROM_WIN32(code) : E_FAIL;
}

HMODULE LoadCommonControls() noexcept {
  if (auto load = g_platformHooks.loadCommonControls) return load();
  if (PVOID loaded = InterlockedCompareExchangePointer(&g_commonControls, nullptr, nullptr)) {
    return static_cast<HMODULE>(loaded);
  }
  const HMODULE library = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!library) return nullptr;
  // A thread that was first keeps its reference; this one gives its own back.
  if (PVOID first = InterlockedCompareExchangePointer(&g_commonControls, library, nullptr)) {
    FreeLibrary(library);
    return static_cast<HMODULE>(first);
  }
  return library;
}

template <class Function>
Function FindFunction(HMODULE library, const char* name) noexcept {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}
}  // namespace

HRESULT LoadSheetFunctions(SheetFunctions& functions) noexcept {
  const HMODULE library = LoadCommonControls();
  if (!library) return FailureFromLastError();
  const SheetFunctions found = {
      FindFunction<decltype(SheetFunctions::createPage)>(library, "CreatePropertySheetPageW"),
      FindFunction<decltype(SheetFunctions::destroyPage)>(library, "DestroyPropertySheetPage"),
  };
  if (!found.createPage || !found.destroyPage) return FailureFromLastError();
  functions = found;
  return S_OK;
}
