/*
 * Loads the built DLL, looks up its four COM entry points by name and forwards calls to them, so
 * the forwarding methods may be called only after a successful load.
 */
#include "support/LoadedDll.h"

#include <gtest/gtest.h>

#include "com/Guids.h"
#include "support/TestPaths.h"

namespace {
template <class Function>
void LoadExport(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  EXPECT_NE(function, nullptr) << name;
}
}  // namespace

LoadedDll::LoadedDll() {
  m_module.reset(LoadLibraryW(BuiltDllPath().c_str()));
  // Non-fatal, since a constructor cannot use ASSERT: the test goes on with the function pointers
  // null.
  EXPECT_TRUE(m_module) << "cannot load BrevonUI.dll, error " << GetLastError();
  if (!m_module) return;
  LoadExport(m_module.get(), "DllGetClassObject", m_getClassObject);
  LoadExport(m_module.get(), "DllCanUnloadNow", m_canUnloadNow);
  LoadExport(m_module.get(), "DllRegisterServer", m_registerServer);
  LoadExport(m_module.get(), "DllUnregisterServer", m_unregisterServer);
}

HRESULT LoadedDll::GetClassObject(REFCLSID classId, REFIID id, void** out) const {
  return m_getClassObject(classId, id, out);
}
HRESULT LoadedDll::CanUnloadNow() const { return m_canUnloadNow(); }
HRESULT LoadedDll::RegisterServer() const { return m_registerServer(); }
HRESULT LoadedDll::UnregisterServer() const { return m_unregisterServer(); }

// The caller owns the returned reference and must release it. The result code is dropped, so
// failure shows only as null.
IClassFactory* LoadedDll::PageClassFactory() const {
  IClassFactory* factory = nullptr;
  GetClassObject(CLSID_BrevonAPOPropPage, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  return factory;
}

// The net count is unchanged: from 2, AddRef makes 3 and Release returns 2.
ULONG ReferenceCount(IUnknown* object) {
  object->AddRef();
  return object->Release();
}
