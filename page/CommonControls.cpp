#include "page/CommonControls.h"

#include "base/LibraryOnce.h"
#include "base/ResultMacros.h"
#include "base/TestSeams.h"

namespace {
// comctl32 once loaded. Never freed: the pages made with it call back into it
// for as long as the process shows them.
PVOID volatile g_commonControls = nullptr;

HMODULE LoadCommonControls() noexcept {
  if (auto load = g_testSeams.loadCommonControls) return load();
  return LoadLibraryOnce(&g_commonControls, [] {
    return LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  });
}

template <class Function>
Function FindFunction(HMODULE library, const char* name) noexcept {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}
}  // namespace

HRESULT LoadSheetFunctions(SheetFunctions& functions) noexcept {
  const HMODULE library = LoadCommonControls();
  if (!library) return HresultFromLastError();
  const SheetFunctions found = {
      FindFunction<decltype(SheetFunctions::createPage)>(library, "CreatePropertySheetPageW"),
      FindFunction<decltype(SheetFunctions::destroyPage)>(library, "DestroyPropertySheetPage"),
  };
  if (!found.createPage || !found.destroyPage) return HresultFromLastError();
  functions = found;
  return S_OK;
}
