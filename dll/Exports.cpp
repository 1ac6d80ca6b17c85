// The DLL's four exports: its class objects and its self-registration.
#include <windows.h>

#include "base/CriticalSection.h"
#include "com/InterfaceTable.h"
#include "dll/Registration.h"
#include "module/ClassObjectTable.h"
#include "module/Module.h"

namespace {
// Creates the entry's class object once, under the class-object lock, and keeps
// the reference it comes with. Returns the creator's result, S_OK when cached.
HRESULT EnsureClassObject(ObjectMapEntry& entry) noexcept {
  if (ReadCachedClassObject(*entry.cache)) return S_OK;
  CLockGuard guard(g_pClassObjectTable->m_classObjectLock);
  if (ReadCachedClassObject(*entry.cache)) return S_OK;
  IUnknown* classObject = nullptr;
  const HRESULT hr = entry.classObjectCreator(entry.instanceCreator, IID_IUnknown,
                                              reinterpret_cast<void**>(&classObject));
  if (SUCCEEDED(hr) && classObject) WriteCachedClassObject(*entry.cache, classObject);
  return hr;
}
}  // namespace

// The platform headers declare the exports without noexcept, and a definition
// must match them; nothing beneath them throws.
STDAPI DllGetClassObject(REFCLSID classId, REFIID id, LPVOID* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!g_pClassObjectTable || !g_pClassObjectTable->IsSetUp()) return E_UNEXPECTED;

  HRESULT hr = S_OK;
  for (auto slot = g_pClassObjectTable->m_mapStart; slot != g_pClassObjectTable->m_mapEnd; ++slot) {
    ObjectMapEntry* entry = *slot;
    if (!entry || !entry->classObjectCreator || !entry->cache ||
        !IsSameId(*entry->classId, classId)) {
      continue;
    }
    hr = EnsureClassObject(*entry);
    if (IUnknown* classObject = ReadCachedClassObject(*entry->cache)) {
      hr = classObject->QueryInterface(id, out);
    }
    break;
  }
  if (!*out && hr == S_OK) hr = CLASS_E_CLASSNOTAVAILABLE;
  return hr;
}

STDAPI DllCanUnloadNow() { return g_pModule->GetModuleLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() { return RegisterModule(); }

STDAPI DllUnregisterServer() { return UnregisterModule(); }
