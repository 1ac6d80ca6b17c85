#include "com/ClassFactory.h"

#include <new>

HRESULT CComClassFactory::CreateInstance(IUnknown* outer, REFIID id, void** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer && !IsSameId(id, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  return m_instanceCreator(outer, id, out);
}

HRESULT CComClassFactory::LockServer(BOOL lock) noexcept {
  if (lock) {
    g_pModule->LockModule();
  } else {
    g_pModule->UnlockModule();
  }
  return S_OK;
}

const InterfaceTableEntry CComClassFactory::s_interfaceTable[] = {
    // Written by hand: a constant layout object needs a trivial destructor,
    // and the factory's lock has one of its own. IClassFactory is the first
    // base of a class without virtual bases, so its view is at the start
    // (ComObjectTest checks the offset against a factory's own view).
    {&IID_IClassFactory, 0, kSimpleEntry},
    {nullptr, 0, nullptr},
};

HRESULT CreateClassObject(InstanceCreator creator, REFIID id, void** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto factory = new (std::nothrow) CComObjectCached<CComClassFactory>();
  if (!factory) return E_OUTOFMEMORY;
  factory->m_instanceCreator = creator;

  const HRESULT hr = factory->m_critsec.Create();
  if (FAILED(hr)) {
    delete factory;
    return hr;
  }
  return QueryNewObject(factory, id, out);
}
