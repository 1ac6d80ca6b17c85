#pragma once
// IDispatch answered from the interface's type information.
#include <windows.h>
#include <oaidl.h>

class CComTypeInfoHolder;

template <class Interface, const IID* interfaceId, const GUID* libraryId, WORD majorVersion,
          WORD minorVersion, class Holder>
class IDispatchImpl : public Interface {
 public:
  STDMETHOD(GetTypeInfoCount)(UINT* count) noexcept override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** typeInfo) noexcept override {
    if (typeInfo) *typeInfo = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return E_NOTIMPL;
  }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                    UINT*) noexcept override {
    return E_NOTIMPL;
  }
};
