#include "com/TypeInfoHolder.h"

#include <new>

#include "base/AttributeLease.h"
#include "base/ComRef.h"
#include "base/CriticalSection.h"
#include "base/DelayImports.h"
#include "base/ResultMacros.h"
#include "base/TestSeams.h"
#include "module/Module.h"

DECLARE_IMPORT_SLOT(LoadRegTypeLib);

namespace {
// Whether two names of length characters are the same, exactly. A plain loop:
// the names are short, and memcmp would be one more import.
bool HasSameCharacters(const wchar_t* first, const wchar_t* second, int length) noexcept {
  for (int i = 0; i < length; ++i) {
    if (first[i] != second[i]) return false;
  }
  return true;
}

bool IsSameObject(IUnknown* first, IUnknown* second) noexcept {
  ComRef<IUnknown> firstIdentity, secondIdentity;
  first->QueryInterface(IID_IUnknown, firstIdentity.put_void());
  second->QueryInterface(IID_IUnknown, secondIdentity.put_void());
  return firstIdentity.get() == secondIdentity.get();
}

// The ITypeInfo to keep for typeInfo: the one of its ITypeInfo2 object when
// that is a different object, else typeInfo itself.
HRESULT ChooseTypeInfo(ITypeInfo* typeInfo, ComRef<ITypeInfo>& chosen) noexcept {
  ComRef<ITypeInfo2> typeInfo2;
  if (SUCCEEDED(typeInfo->QueryInterface(IID_ITypeInfo2, typeInfo2.put_void())) &&
      !IsSameObject(typeInfo, typeInfo2.get())) {
    return typeInfo2->QueryInterface(IID_ITypeInfo, chosen.put_void());
  }
  typeInfo->AddRef();
  chosen.reset(typeInfo);
  return S_OK;
}
// An acquiring load of a pointer that another thread may publish: a
// compare-exchange that never changes it.
template <class T>
T* LoadAcquire(T* const& pointer) noexcept {
  return static_cast<T*>(InterlockedCompareExchangePointer(
      reinterpret_cast<void* volatile*>(const_cast<T**>(&pointer)), nullptr, nullptr));
}
}  // namespace

ITypeInfo* CComTypeInfoHolder::PublishedTypeInfo() const noexcept {
  return LoadAcquire(m_typeInfo);
}

NameCacheEntry* CComTypeInfoHolder::PublishedNameCache() const noexcept {
  return LoadAcquire(m_nameCache);
}

HRESULT CComTypeInfoHolder::LoadTypeInfo(LCID locale) noexcept {
  if (PublishedTypeInfo() && PublishedNameCache()) return S_OK;
  // The library that loading calls. (On the stack: a table in the image
  // would be one more address for the loader to relocate.)
  FARPROC* const libraries[] = {IMPORT_SLOT(LoadRegTypeLib)};
  RETURN_IF_FAILED(BindDelayLoadedLibraries(libraries));
  CLockGuard guard(g_pModule->ModuleLock());
  HRESULT hr = m_typeInfo ? S_OK : TakeTypeInfoFromLibrary(locale);
  if (m_typeInfo && !m_nameCache) hr = BuildNameCache(m_typeInfo);
  return hr;
}

HRESULT CComTypeInfoHolder::TakeTypeInfoFromLibrary(LCID locale) noexcept {
  ComRef<ITypeLib> library;
  RETURN_IF_FAILED(
      CallLoadRegTypeLib(*m_libraryId, m_majorVersion, m_minorVersion, locale, library.put()));
  ComRef<ITypeInfo> typeInfo;
  RETURN_IF_FAILED(library->GetTypeInfoOfGuid(*m_interfaceId, typeInfo.put()));
  ComRef<ITypeInfo> chosen;
  const HRESULT hr = ChooseTypeInfo(typeInfo.get(), chosen);
  // A load that ends without type information is a failure, whatever the
  // library said before.
  if (!chosen) return FAILED(hr) ? hr : E_NOINTERFACE;
  // Kept only with its release registered: a load that cannot register it
  // fails and is tried again by the next call.
  RETURN_IF_FAILED(g_pModule->AddCleanupFunction(DiscardTypeInfo, this));
  // Readers test the pointer without the lock: publish it with a release.
  InterlockedExchangePointer(reinterpret_cast<void**>(&m_typeInfo), chosen.release());
  return S_OK;
}

HRESULT CComTypeInfoHolder::BuildNameCache(ITypeInfo* typeInfo) noexcept {
  CTypeAttributes attributes(typeInfo);
  if (FAILED(typeInfo->GetTypeAttr(attributes.put()))) return S_OK;

  const int count = attributes->cFuncs;
  m_nameCacheCount = count;
  m_nameCache = nullptr;
  if (count == 0) return S_OK;

  auto cache = new (std::nothrow) NameCacheEntry[count];
  if (!cache) return E_OUTOFMEMORY;
  for (int i = 0; i < count; ++i) {
    cache[i] = {nullptr, 0, DISPID_UNKNOWN};
    FUNCDESC* function = nullptr;
    if (FAILED(typeInfo->GetFuncDesc(static_cast<UINT>(i), &function))) continue;
    BSTR name = nullptr;
    if (SUCCEEDED(typeInfo->GetDocumentation(function->memid, &name, nullptr, nullptr, nullptr))) {
      cache[i] = {name, static_cast<int>(SysStringLen(name)), function->memid};
    }
    typeInfo->ReleaseFuncDesc(function);
  }
  // Readers test the pointer without the lock: publish it only once filled.
  InterlockedExchangePointer(reinterpret_cast<void**>(&m_nameCache), cache);
  return S_OK;
}

void CComTypeInfoHolder::DiscardTypeInfo(void* argument) noexcept {
  auto holder = static_cast<CComTypeInfoHolder*>(argument);
  if (holder->m_typeInfo) {
    holder->m_typeInfo->Release();
    holder->m_typeInfo = nullptr;
  }
  if (holder->m_nameCache) {
    for (int i = 0; i < holder->m_nameCacheCount; ++i) SysFreeString(holder->m_nameCache[i].name);
    delete[] holder->m_nameCache;
    holder->m_nameCache = nullptr;
  }
  holder->m_nameCacheCount = 0;
}

bool CComTypeInfoHolder::FindCachedName(const wchar_t* name, DISPID& memberId) const noexcept {
  const int length = name ? lstrlenW(name) : 0;
  const NameCacheEntry* cache = PublishedNameCache();
  for (int i = m_nameCacheCount - 1; i >= 0; --i) {
    const NameCacheEntry& entry = cache[i];
    // An entry without a name never matches: it stands for no member.
    if (!entry.name || entry.length != length) continue;
    if (HasSameCharacters(entry.name, name, length)) {
      memberId = entry.memberId;
      return true;
    }
  }
  return false;
}

HRESULT CComTypeInfoHolder::GetTypeInfo(UINT index, LCID locale, ITypeInfo** typeInfo) noexcept {
  if (index != 0) return DISP_E_BADINDEX;
  if (!typeInfo) return E_POINTER;
  HRESULT hr = S_OK;
  if (!PublishedTypeInfo()) hr = LoadTypeInfo(locale);
  ITypeInfo* loaded = PublishedTypeInfo();
  *typeInfo = loaded;
  if (!loaded) return hr;
  loaded->AddRef();
  return S_OK;
}

HRESULT CComTypeInfoHolder::GetIDsOfNames(LPOLESTR* names, UINT nameCount, LCID locale,
                                          DISPID* ids) noexcept {
  // The platform's type information reads through these pointers unchecked.
  if (nameCount > 0 && (!names || !ids)) return E_POINTER;
  for (UINT i = 0; i < nameCount; ++i) {
    if (!names[i]) return E_POINTER;
  }
  HRESULT hr = S_OK;
  if (!PublishedTypeInfo() || !PublishedNameCache()) hr = LoadTypeInfo(locale);
  ITypeInfo* loaded = PublishedTypeInfo();
  if (!loaded) return hr;
  DISPID memberId = DISPID_UNKNOWN;
  if (PublishedNameCache() && nameCount == 1 && FindCachedName(names[0], memberId)) {
    ids[0] = memberId;
    return S_OK;
  }
  return loaded->GetIDsOfNames(names, nameCount, ids);
}

HRESULT CComTypeInfoHolder::Invoke(IDispatch* dispatch, DISPID member, LCID locale, WORD flags,
                                   DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argumentError) noexcept {
  // The platform's type information reads the parameters unchecked.
  if (!parameters) return E_INVALIDARG;
  HRESULT hr = S_OK;
  if (!PublishedTypeInfo() || !PublishedNameCache()) hr = LoadTypeInfo(locale);
  ITypeInfo* loaded = PublishedTypeInfo();
  if (!loaded) return hr;
  return loaded->Invoke(dispatch, member, flags, parameters, result, exception, argumentError);
}
