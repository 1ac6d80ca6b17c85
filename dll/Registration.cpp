#include "dll/Registration.h"

#include "base/ResultMacros.h"
#include "dll/ClassCategories.h"
#include "dll/TypeLibRegistration.h"
#include "module/BaseModule.h"
#include "module/ClassObjectTable.h"
#include "module/Module.h"
#include "registrar/RegObject.h"

namespace {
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

constexpr UINT kAppIdScript = 101;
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
    const HRESULT hr = step(**slot);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
}  // namespace

HRESULT CBrevonUIModule::ApplyRegistryScript(UINT resourceId, bool registering,
                                             const ReplacementEntry* replacements) noexcept {
  CRegObject registrar;
  for (const ReplacementEntry* entry = replacements; entry && entry->name; ++entry) {
    if (entry->value) registrar.AppendReplacement(entry->name, entry->value);
  }
  HRESULT hr = AddModuleReplacements(&registrar);
  if (FAILED(hr)) return hr;

  wchar_t path[kPathCapacity];
  const DWORD length = GetModuleFileNameW(g_pBaseModule->m_instance, path, kPathCapacity);
  if (length == 0) return HresultFromLastError();
  if (length == kPathCapacity) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

  wchar_t escaped[kEscapedPathCapacity];
  EscapeQuotes(path, escaped);
  if (FAILED(registrar.AppendReplacement(L"Module", escaped))) return E_OUTOFMEMORY;
  if (FAILED(registrar.AppendReplacement(L"Module_Raw", escaped))) return E_OUTOFMEMORY;

  return registrar.ApplyResourceScript(path, MAKEINTRESOURCEW(resourceId), L"REGISTRY", registering);
}

HRESULT RegisterModule() noexcept {
  SystemLocaleScope locale;
  AppIdReplacements appId;
  HRESULT hr = g_pModule->ApplyRegistryScript(kAppIdScript, true, appId.entries);
  if (FAILED(hr)) return hr;
  hr = ForEachClass([](const ObjectMapEntry& entry) noexcept {
    HRESULT result = entry.registryFunction(true);
    if (FAILED(result)) return result;
    return UpdateClassCategories(*entry.classId, entry.categoryMapFunction(), true);
  });
  if (FAILED(hr)) return hr;
  return RegisterModuleTypeLib(g_pClassObjectTable->m_typeLibInstance);
}

HRESULT UnregisterModule() noexcept {
  SystemLocaleScope locale;
  HRESULT hr = ForEachClass([](const ObjectMapEntry& entry) noexcept {
    HRESULT result = UpdateClassCategories(*entry.classId, entry.categoryMapFunction(), false);
    if (FAILED(result)) return result;
    return entry.registryFunction(false);
  });
  if (FAILED(hr)) return hr;
  hr = UnregisterModuleTypeLib(g_pClassObjectTable->m_typeLibInstance);
  if (FAILED(hr)) return hr;
  AppIdReplacements appId;
  return g_pModule->ApplyRegistryScript(kAppIdScript, false, appId.entries);
}

// Declared by the platform headers without noexcept; nothing beneath throws.
STDAPI DllRegisterServer() { return RegisterModule(); }

STDAPI DllUnregisterServer() { return UnregisterModule(); }
