#include "dll/Registration.h"

#include "base/DelayImports.h"
#include "base/PlatformHooks.h"
#include "base/ResultMacros.h"
#include "dll/ClassCategories.h"
#include "dll/TypeLibRegistration.h"
#include "module/BaseModule.h"
#include "module/ClassObjectTable.h"
#include "module/Module.h"
#include "registrar/RegObject.h"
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
  SystemLocaleScope() noexcept : m_callerLocale(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~SystemLocaleScope() { SetThreadLocale(m_callerLocale); }
  SystemLocaleScope(const SystemLocaleScope&) = delete;
  SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

 private:
  LCID m_callerLocale;
};

constexpr size_t kPathCapacity = MAX_PATH;
constexpr size_t kEscapedPathCapacity = 2 * MAX_PATH;

// The AppID list, made afresh for each run of the AppID script.
struct AppIdReplacements {
  ReplacementEntry entries[2] = {{L"APPID", kModuleAppIdText}, {nullptr, nullptr}};
};

// Copies path into escaped, writing every single quote twice, so that the
// script's quoting turns it back into the exact path. Stops once the buffer
// is full and always ends the copy with a NUL.
void EscapeQuotes(const wchar_t* path, wchar_t (&escaped)[kEscapedPathCapacity]) noexcept {
  size_t written = 0;
  for (const wchar_t* c = path; *c && written < kEscapedPathCapacity - 1; ++c) {
    escaped[written++] = *c;
    if (*c == L'\'' && written < kEscapedPathCapacity - 1) escaped[written++] = L'\'';
  }
  escaped[written] = L'\0';
}

template <class Step>
HRESULT ForEachClass(Step&& step) noexcept {
  for (auto slot = g_pClassObjectTable->m_mapStart; slot != g_pClassObjectTable->m_mapEnd; ++slot) {
    if (!*slot) continue;
    RETURN_IF_FAILED(step(**slot));
  }
  return S_OK;
}
}  // namespace

HRESULT CBrevonUIModule::ApplyRegistryScript(UINT resourceId, bool registering,
                                             const ReplacementEntry* replacements) noexcept {
  CRegObject registrar;
  for (const ReplacementEntry* entry = replacements; entry && entry->name; ++entry) {
    if (entry->value) RETURN_IF_FAILED(registrar.AppendReplacement(entry->name, entry->value));
  }
  RETURN_IF_FAILED(AddModuleReplacements(&registrar));

  wchar_t path[kPathCapacity];
  const DWORD length = CallGetModuleFileName(g_pBaseModule->m_instance, path, kPathCapacity);
  // A failure never becomes success, also when the platform left no code.
  if (length == 0) return HresultFromLastError();
  RETURN_HR_IF(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), length == kPathCapacity);

  wchar_t escaped[kEscapedPathCapacity];
  EscapeQuotes(path, escaped);
  RETURN_HR_IF(E_OUTOFMEMORY, FAILED(registrar.AppendReplacement(L"Module", escaped)));
  RETURN_HR_IF(E_OUTOFMEMORY, FAILED(registrar.AppendReplacement(L"Module_Raw", escaped)));

  return registrar.ApplyResourceScript(path, MAKEINTRESOURCEW(resourceId), L"REGISTRY", registering);
}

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
