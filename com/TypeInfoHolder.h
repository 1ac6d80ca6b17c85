#pragma once
// The type information of one dispatch interface, loaded from the registered
// type library on first use and shared by every object of the class.
#include <windows.h>
#include <oaidl.h>

struct NameCacheEntry {
  BSTR name;   // owned; null when the member's name could not be read
  int length;  // SysStringLen(name), 0 for a null name
  DISPID memberId;
};

class CComTypeInfoHolder {
 public:
  // Makes sure the type information is loaded and the name cache built.
  // Loading happens under the module lock; a failed load leaves the holder as it
  // was, so the next call tries again. It fails with the HRESULT of a system
  // function that cannot be bound, and with E_OUTOFMEMORY when the clean-up
  // that would release the type information cannot be registered.
  HRESULT LoadTypeInfo(LCID locale) noexcept;

  // The IDispatch members, answered from the type information. dispatch is the
  // interface pointer the call came on. Null name or id arrays, a null name and
  // null parameters are refused (E_POINTER, E_INVALIDARG) before the type
  // information sees them.
  HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** typeInfo) noexcept;
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT nameCount, LCID locale, DISPID* ids) noexcept;
  HRESULT Invoke(IDispatch* dispatch, DISPID member, LCID locale, WORD flags,
                 DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                 UINT* argumentError) noexcept;

  // Registered with the module object by the first load: drops the type
  // information and the name cache.
  static void DiscardTypeInfo(void* holder) noexcept;

  // Fixed at build time.
  const IID* m_interfaceId;
  const GUID* m_libraryId;
  WORD m_majorVersion;
  WORD m_minorVersion;
  // Filled by LoadTypeInfo under the module lock and read without it: both
  // pointers are published with a releasing store and read with an acquiring
  // load (PublishedTypeInfo, PublishedNameCache), so a reader that sees one
  // sees what it points to, and the count written before the cache.
  ITypeInfo* m_typeInfo;
  NameCacheEntry* m_nameCache;
  int m_nameCacheCount;

 private:
  ITypeInfo* PublishedTypeInfo() const noexcept;
  NameCacheEntry* PublishedNameCache() const noexcept;
  HRESULT TakeTypeInfoFromLibrary(LCID locale) noexcept;
  HRESULT BuildNameCache(ITypeInfo* typeInfo) noexcept;
  // The cached member id of a single name, or false when the cache has no hit.
  bool FindCachedName(const wchar_t* name, DISPID& memberId) const noexcept;
};
