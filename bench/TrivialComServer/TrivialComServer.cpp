#include "bench/TrivialComServer/TrivialComServer.h"

#include <unknwn.h>

#include <new>

namespace {
LONG g_lockCount = 0;

// An object that answers IUnknown only. It lives on the process heap, so that
// the server needs nothing of the C++ run time's allocation and exceptions.
class TrivialObject final : public IUnknown {
 public:
  static TrivialObject* Create() noexcept {
    void* block = HeapAlloc(GetProcessHeap(), 0, sizeof(TrivialObject));
    return block ? new (block) TrivialObject() : nullptr;
  }

  STDMETHOD(QueryInterface)(REFIID id, void** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(id, IID_IUnknown)) return E_NOINTERFACE;
    *out = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() noexcept override { return InterlockedIncrement(&m_refCount); }
  STDMETHOD_(ULONG, Release)() noexcept override {
    const LONG count = InterlockedDecrement(&m_refCount);
    if (count == 0) {
      this->~TrivialObject();
      HeapFree(GetProcessHeap(), 0, this);
    }
    return count;
  }

 private:
  TrivialObject() noexcept { InterlockedIncrement(&g_lockCount); }
  ~TrivialObject() { InterlockedDecrement(&g_lockCount); }

  LONG m_refCount = 0;
};

// The one class factory, a static object that counts nothing of its own.
class TrivialFactory : public IClassFactory {
 public:
  STDMETHOD(QueryInterface)(REFIID id, void** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(id, IID_IUnknown) && !IsEqualIID(id, IID_IClassFactory)) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() noexcept override { return InterlockedIncrement(&g_lockCount) + 1; }
  STDMETHOD_(ULONG, Release)() noexcept override { return InterlockedDecrement(&g_lockCount) + 1; }
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID id, void** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    TrivialObject* object = TrivialObject::Create();
    if (!object) return E_OUTOFMEMORY;
    object->AddRef();
    const HRESULT hr = object->QueryInterface(id, out);
    object->Release();
    return hr;
  }
  STDMETHOD(LockServer)(BOOL lock) noexcept override {
    if (lock) {
      InterlockedIncrement(&g_lockCount);
    } else {
      InterlockedDecrement(&g_lockCount);
    }
    return S_OK;
  }
};

TrivialFactory g_factory;
}  // namespace

// The platform headers declare the exports without noexcept, and a definition
// must match them; nothing beneath them throws.
STDAPI DllGetClassObject(REFCLSID classId, REFIID id, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(classId, CLSID_TrivialObject)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(id, out);
}

STDAPI DllCanUnloadNow() { return g_lockCount == 0 ? S_OK : S_FALSE; }
