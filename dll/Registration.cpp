#include "dll/Registration.h"

#include "base/DelayImports.h"
#include "base/ResultMacros.h"
#include "dll/ClassCategories.h"
#include "dll/TypeLibRegistration.h"
#include "module/ClassObjectTable.h"
#include "module/Module.h"
#include "resources/resource.h"

DECLARE_IMPORT_SLOT(RegOpenKeyExW);
DECLARE_IMPORT_SLOT(CoTaskMemAlloc);
DECLARE_IMPORT_SLOT(CharNextW);
DECLARE_IMPORT_SLOT(LoadTypeLib);

namespace {
// The libraries that the script engine and the type library steps call,
// bound before the first step so that a missing one writes nothing.
FARPROC* const kRegistrationLibraries[] = {IMPORT_SLOT(RegOpenKeyExW), IMPORT_SLOT(CoTaskMemAlloc),
                                           IMPORT_SLOT(CharNextW), IMPORT_SLOT(LoadTypeLib)};

// Runs the registration with the system's default locale, so that the scripts'
// bytes are read in the system's code page, and restores the caller's locale.
class SystemLocaleScope {
 public:
  SystemLocaleScope() noexcept : m_callerLocale(GetThreadLocale()) {
    SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
  }
  ~SystemLocaleScope() { SetThreadLocale(m_callerLocale); }
  SystemLocaleScope(const SystemLocaleScope&) = delete;
  SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

 private:
  LCID m_callerLocale;
};

// The AppID list, made afresh for each run of the AppID script.
struct AppIdReplacements {
  ReplacementEntry entries[2] = {{L"APPID", kModuleAppIdText}, {nullptr, nullptr}};
};

template <class Step>
HRESULT ForEachClass(Step&& step) noexcept {
  for (auto slot = g_pClassObjectTable->m_mapStart; slot != g_pClassObjectTable->m_mapEnd; ++slot) {
    if (!*slot) continue;
    RETURN_IF_FAILED(step(**slot));
  }
  return S_OK;
}
}  // namespace

HRESULT RegisterModule() noexcept {
  RETURN_IF_FAILED(BindDelayLoadedLibraries(kRegistrationLibraries));
  SystemLocaleScope locale;
  AppIdReplacements appId;
  RETURN_IF_FAILED(g_pModule->ApplyRegistryScript(IDR_BREVONUI, true, appId.entries));
  RETURN_IF_FAILED(ForEachClass([](const ObjectMapEntry& entry) noexcept {
    RETURN_IF_FAILED(entry.registryFunction(true));
    return UpdateClassCategories(*entry.classId, entry.categoryMapFunction(), true);
  }));
  return RegisterModuleTypeLib(g_pClassObjectTable->m_typeLibInstance);
}

HRESULT UnregisterModule() noexcept {
  RETURN_IF_FAILED(BindDelayLoadedLibraries(kRegistrationLibraries));
  SystemLocaleScope locale;
  RETURN_IF_FAILED(ForEachClass([](const ObjectMapEntry& entry) noexcept {
    RETURN_IF_FAILED(UpdateClassCategories(*entry.classId, entry.categoryMapFunction(), false));
    return entry.registryFunction(false);
  }));
  RETURN_IF_FAILED(UnregisterModuleTypeLib(g_pClassObjectTable->m_typeLibInstance));
  AppIdReplacements appId;
  return g_pModule->ApplyRegistryScript(IDR_BREVONUI, false, appId.entries);
}
