#include "bench/TrivialComServer/TrivialComServer.h"

#include <unknwn.h>

#include <cstdint>
#include <cstring>
#include <new>

#if defined(BREVON_TRIVIAL_SERVER_PAGE_VIEWS)
#include <shobjidl.h>

#include "com/BrevonAPOPropPage.h"
#include "com/Guids.h"
#endif

namespace {
LONG g_lockCount = 0;

// Whether two ids are the same, compared inline as two 64-bit words, as a
// careful engineer compares them: IsEqualIID calls memcmp.
inline bool IsSameId(REFIID first, REFIID second) noexcept {
  std::uint64_t firstWords[2], secondWords[2];
  std::memcpy(firstWords, &first, sizeof(firstWords));
  std::memcpy(secondWords, &second, sizeof(secondWords));
  return firstWords[0] == secondWords[0] && firstWords[1] == secondWords[1];
}

#if defined(BREVON_TRIVIAL_SERVER_PAGE_VIEWS)
// The hand-written build (TrivialPageViewsServer.dll): an object with the
// page class's interfaces in the page class's order, each but IUnknown's a
// stub, and the QueryInterface that a careful engineer writes for them by
// hand, one inline compare per id in the order of the page's table.
class TrivialObject final : public IBrevonAPOPropPage,
                            public IShellExtInit,
                            public IShellPropSheetExt {
#else
// An object that answers IUnknown only.
class TrivialObject final : public IUnknown {
#endif
 public:
  // It lives on the process heap, so that the server needs nothing of the C++
  // run time's allocation and exceptions.
  static TrivialObject* Create() noexcept {
    void* block = HeapAlloc(GetProcessHeap(), 0, sizeof(TrivialObject));
    return block ? new (block) TrivialObject() : nullptr;
  }

#if defined(BREVON_TRIVIAL_SERVER_PAGE_VIEWS)
  STDMETHOD(QueryInterface)(REFIID id, void** out) noexcept override {
    if (!out) return E_POINTER;
    if (IsSameId(id, IID_IUnknown) || IsSameId(id, IID_IBrevonAPOPropPage) ||
        IsSameId(id, IID_IDispatch)) {
      *out = static_cast<IBrevonAPOPropPage*>(this);
    } else if (IsSameId(id, IID_IShellExtInit)) {
      *out = static_cast<IShellExtInit*>(this);
    } else if (IsSameId(id, IID_IShellPropSheetExt)) {
      *out = static_cast<IShellPropSheetExt*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHOD(GetTypeInfoCount)(UINT*) noexcept override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return E_NOTIMPL;
  }
  STDMETHOD(Invoke)
  (DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) noexcept override {
    return E_NOTIMPL;
  }
  STDMETHOD(Initialize)(PCIDLIST_ABSOLUTE, IDataObject*, HKEY) noexcept override {
    return E_NOTIMPL;
  }
  STDMETHOD(AddPages)(LPFNSVADDPROPSHEETPAGE, LPARAM) noexcept override { return E_NOTIMPL; }
  STDMETHOD(ReplacePage)(EXPPS, LPFNSVADDPROPSHEETPAGE, LPARAM) noexcept override {
    return E_NOTIMPL;
  }
#else
  STDMETHOD(QueryInterface)(REFIID id, void** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsSameId(id, IID_IUnknown)) return E_NOINTERFACE;
    *out = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
#endif
  // Like the page's objects it is made for one apartment's thread, and counts
  // its references with plain arithmetic; the module's count is interlocked.
  STDMETHOD_(ULONG, AddRef)() noexcept override { return ++m_refCount; }
  STDMETHOD_(ULONG, Release)() noexcept override {
    const ULONG count = --m_refCount;
    if (count == 0) {
      this->~TrivialObject();
      HeapFree(GetProcessHeap(), 0, this);
    }
    return count;
  }

 private:
  TrivialObject() noexcept { InterlockedIncrement(&g_lockCount); }
  ~TrivialObject() { InterlockedDecrement(&g_lockCount); }

  ULONG m_refCount = 0;
};

// The one class factory, a static object that counts nothing of its own.
class TrivialFactory : public IClassFactory {
 public:
  STDMETHOD(QueryInterface)(REFIID id, void** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsSameId(id, IID_IUnknown) && !IsSameId(id, IID_IClassFactory)) return E_NOINTERFACE;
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
  if (!IsSameId(classId, CLSID_TrivialObject)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(id, out);
}

STDAPI DllCanUnloadNow() { return g_lockCount == 0 ? S_OK : S_FALSE; }

#if defined(BREVON_TRIVIAL_SERVER_REGISTERS)
// The registering build of the server (TrivialRegisteringServer.dll): what
// regsvr32 makes a trivial server write and remove, its class key with the
// file and threading model, with one registry call per key and value.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {
constexpr wchar_t kClassKey[] = L"CLSID\\{6B3A1D52-8E0C-4C71-9E5F-2D7A40C1B913}";
constexpr wchar_t kServerKey[] = L"CLSID\\{6B3A1D52-8E0C-4C71-9E5F-2D7A40C1B913}\\InprocServer32";

LONG SetText(HKEY key, const wchar_t* name, const wchar_t* text, DWORD characters) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        (characters + 1) * sizeof(wchar_t));
}

LONG WriteKey(const wchar_t* path, const wchar_t* text, DWORD characters, const wchar_t* model) {
  HKEY key = nullptr;
  LONG code =
      RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (code != ERROR_SUCCESS) return code;
  code = SetText(key, nullptr, text, characters);
  if (code == ERROR_SUCCESS && model) code = SetText(key, L"ThreadingModel", model, 9);
  RegCloseKey(key);
  return code;
}
}  // namespace

STDAPI DllRegisterServer() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return E_FAIL;
  LONG code = WriteKey(kClassKey, L"Trivial Object", 14, nullptr);
  if (code == ERROR_SUCCESS) code = WriteKey(kServerKey, path, length, L"Apartment");
  return HRESULT_FROM_WIN32(code);
}

STDAPI DllUnregisterServer() {
  RegDeleteKeyW(HKEY_CLASSES_ROOT, kServerKey);
  const LONG code = RegDeleteKeyW(HKEY_CLASSES_ROOT, kClassKey);
  return code == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(code);
}
#endif
