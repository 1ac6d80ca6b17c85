#pragma once
#include <windows.h>
#include <unknwn.h>

#include <string>

#include "base/UniqueHandle.h"

// The built BrevonUI.dll, loaded for the life of the object, with its exports.
class LoadedDll {
 public:
  LoadedDll();
  LoadedDll(const LoadedDll&) = delete;
  LoadedDll& operator=(const LoadedDll&) = delete;

  HMODULE module() const { return m_module.get(); }
  HRESULT GetClassObject(REFCLSID classId, REFIID id, void** out) const;
  HRESULT CanUnloadNow() const;
  HRESULT RegisterServer() const;
  HRESULT UnregisterServer() const;
  // The class factory of the page class, or null.
  IClassFactory* PageClassFactory() const;

 private:
  CUniqueModule m_module;
  HRESULT(STDAPICALLTYPE* m_getClassObject)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT(STDAPICALLTYPE* m_canUnloadNow)() = nullptr;
  HRESULT(STDAPICALLTYPE* m_registerServer)() = nullptr;
  HRESULT(STDAPICALLTYPE* m_unregisterServer)() = nullptr;
};

// Current reference count of an object (AddRef then Release).
ULONG ReferenceCount(IUnknown* object);
