#pragma once
// IDispatch answered from the interface's type information, through one holder
// shared by every object of the class.
#include <windows.h>
#include <oaidl.h>

#include "com/TypeInfoHolder.h"

template <class Interface, const IID* interfaceId, const GUID* libraryId, WORD majorVersion,
          WORD minorVersion, class Holder = CComTypeInfoHolder>
class IDispatchImpl : public Interface {
 public:
  STDMETHOD(GetTypeInfoCount)(UINT* count) noexcept override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT index, LCID locale, ITypeInfo** typeInfo) noexcept override {
    return s_typeInfoHolder.GetTypeInfo(index, locale, typeInfo);
  }
  // The interface id is not looked at.
  STDMETHOD(GetIDsOfNames)
  (REFIID, LPOLESTR* names, UINT nameCount, LCID locale, DISPID* ids) noexcept override {
    return s_typeInfoHolder.GetIDsOfNames(names, nameCount, locale, ids);
  }
  STDMETHOD(Invoke)
  (DISPID member, REFIID, LCID locale, WORD flags, DISPPARAMS* parameters, VARIANT* result,
   EXCEPINFO* exception, UINT* argumentError) noexcept override {
    return s_typeInfoHolder.Invoke(static_cast<Interface*>(this), member, locale, flags, parameters,
                                   result, exception, argumentError);
  }

  static Holder s_typeInfoHolder;
};

template <class Interface, const IID* interfaceId, const GUID* libraryId, WORD majorVersion,
          WORD minorVersion, class Holder>
Holder IDispatchImpl<Interface, interfaceId, libraryId, majorVersion, minorVersion,
                     Holder>::s_typeInfoHolder = {
    interfaceId, libraryId, majorVersion, minorVersion, nullptr, nullptr, 0};
