#pragma once
#include <windows.h>
#include <unknwn.h>

#include "com/ComObject.h"
#include "module/ObjectMapEntry.h"

// The class object: makes objects through the instance creator it was given.
class CComClassFactory : public IClassFactory, public CComObjectRootEx<CComMultiThreadModel> {
 public:
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID id, void** out) noexcept override;
  // Each call moves the module's lock count by one; the factory counts nothing.
  STDMETHOD(LockServer)(BOOL lock) noexcept override;

  static const InterfaceTableEntry* GetInterfaceTable() noexcept { return s_interfaceTable; }

  InstanceCreator m_instanceCreator = nullptr;

 private:
  static const InterfaceTableEntry s_interfaceTable[];
};

// The factory as the class-object table keeps it: the cache's own reference
// does not lock the module; the first outside reference does, until the last
// outside reference goes.
template <class T>
class CComObjectCached : public T {
 public:
  virtual ~CComObjectCached() { this->m_refCount = kDestructionGuard; }

  STDMETHOD(QueryInterface)(REFIID id, void** out) noexcept override {
    return QueryInterfaceFromTable(static_cast<T*>(this), T::GetInterfaceTable(), id, out);
  }
  STDMETHOD_(ULONG, AddRef)() noexcept override {
    const LONG count = this->InternalAddRef();
    if (count == 2) g_pModule->LockModule();
    return count;
  }
  STDMETHOD_(ULONG, Release)() noexcept override {
    const LONG count = this->InternalRelease();
    if (count == 0) {
      delete this;
    } else if (count == 1) {
      g_pModule->UnlockModule();
    }
    return count;
  }
};

// Builds a cached class factory holding creator and queries it for id.
// On failure the factory is destroyed and *out is null.
HRESULT CreateClassObject(InstanceCreator creator, REFIID id, void** out) noexcept;
