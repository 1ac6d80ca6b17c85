#include "RegistryPropertyStore.h"

#include <propidl.h>

#include <cwchar>
#include <iterator>
#include <new>
#include <vector>

#include "base/ResultMacros.h"
#include "base/UniqueHandle.h"

namespace {
constexpr wchar_t kStoreSubkey[] = L"\\FX\\0";
constexpr size_t kGuidTextLength = 38;    // with braces
constexpr size_t kMaxEndpointName = 200;  // well below the registry's 255 for a key name

// "{FMTID},PID" with the largest PID: 38 + 1 + 10 characters and the null.
constexpr size_t kValueNameLength = kGuidTextLength + 12;

// The array reference fixes the buffer's size at compile time. The braced GUID fills 38
// characters, and swprintf then overwrites its null with the comma, so the two parts join without
// a gap.
void WritePropertyValueName(const PROPERTYKEY& key, wchar_t (&name)[kValueNameLength]) noexcept {
  StringFromGUID2(key.fmtid, name, static_cast<int>(kGuidTextLength + 1));
  // Twelve characters are left here: the comma, up to ten digits (4294967295) and the null.
  swprintf(name + kGuidTextLength, kValueNameLength - kGuidTextLength, L",%lu", key.pid);
}

// Reads a value name written by WritePropertyValueName; false for any other name.
bool ParsePropertyValueName(const wchar_t* name, PROPERTYKEY& key) {
  // A name needs more than 39 characters, so that at least one digit follows the comma: a GUID
  // with ",3" has 40.
  if (wcslen(name) <= kGuidTextLength + 1 || name[kGuidTextLength] != L',') return false;
  // CLSIDFromString wants a null right after the closing brace, hence the copy. It can throw
  // bad_alloc, which both callers catch.
  std::wstring guid(name, kGuidTextLength);
  if (FAILED(CLSIDFromString(guid.c_str(), &key.fmtid))) return false;
  const wchar_t* digits = name + kGuidTextLength + 1;
  // wcstoul would also take leading blanks or a sign, so ",-1" or ", 3" is turned away before it
  // runs.
  if (*digits < L'0' || *digits > L'9') return false;
  wchar_t* end = nullptr;
  const unsigned long pid = wcstoul(digits, &end, 10);
  // Anything after the digits, as in ",3x", makes it some other name.
  if (*end != L'\0') return false;
  key.pid = pid;
  return true;
}

class RegistryPropertyStore final : public IPropertyStore {
 public:
  // Takes over key.
  explicit RegistryPropertyStore(HKEY key) noexcept : m_key(key) {}
  RegistryPropertyStore(const RegistryPropertyStore&) = delete;
  RegistryPropertyStore& operator=(const RegistryPropertyStore&) = delete;

  STDMETHOD(QueryInterface)(REFIID id, void** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only these two interfaces exist here; the out pointer is already null when another is
    // refused.
    if (!IsEqualIID(id, IID_IUnknown) && !IsEqualIID(id, IID_IPropertyStore)) return E_NOINTERFACE;
    *out = static_cast<IPropertyStore*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() noexcept override { return InterlockedIncrement(&m_refCount); }
  STDMETHOD_(ULONG, Release)() noexcept override {
    const LONG count = InterlockedDecrement(&m_refCount);
    if (count == 0) delete this;
    return count;
  }

  // Counts by a full enumeration, so values of foreign names or types are left out, just as GetAt
  // leaves them out. On failure the count stays 0.
  STDMETHOD(GetCount)(DWORD* count) noexcept override {
    if (!count) return E_POINTER;
    *count = 0;
    std::vector<PROPERTYKEY> keys;
    const HRESULT hr = ListKeys(keys);
    if (SUCCEEDED(hr)) *count = static_cast<DWORD>(keys.size());
    return hr;
  }

  // Enumerates the key anew on each call, so an index is good only while no value is added or
  // removed. A loop that deletes as it goes would skip entries.
  STDMETHOD(GetAt)(DWORD index, PROPERTYKEY* key) noexcept override {
    if (!key) return E_POINTER;
    *key = {};
    std::vector<PROPERTYKEY> keys;
    const HRESULT hr = ListKeys(keys);
    if (FAILED(hr)) return hr;
    if (index >= keys.size()) return E_INVALIDARG;
    *key = keys[index];
    return S_OK;
  }

  STDMETHOD(GetValue)(REFPROPERTYKEY key, PROPVARIANT* value) noexcept override {
    if (!value) return E_POINTER;
    PropVariantInit(value);
    wchar_t name[kValueNameLength];
    WritePropertyValueName(key, name);
    DWORD type = 0;
    DWORD size = 0;
    LONG code = RegQueryValueExW(m_key.get(), name, nullptr, &type, nullptr, &size);
    if (code == ERROR_FILE_NOT_FOUND) return S_OK;
    RETURN_IF_WIN32_ERROR(code);
    if (type == REG_DWORD && size == sizeof(DWORD)) {
      DWORD data = 0;
      code = RegQueryValueExW(m_key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&data),
                              &size);
      RETURN_IF_WIN32_ERROR(code);
      value->vt = VT_UI4;
      value->ulVal = data;
      return S_OK;
    }
    if (type == REG_SZ) return ReadText(name, *value);
    return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  }

  STDMETHOD(SetValue)(REFPROPERTYKEY key, REFPROPVARIANT value) noexcept override {
    wchar_t name[kValueNameLength];
    WritePropertyValueName(key, name);
    if (value.vt == VT_EMPTY) {
      const LONG code = RegDeleteValueW(m_key.get(), name);
      return code == ERROR_SUCCESS || code == ERROR_FILE_NOT_FOUND ? S_OK : HresultFromWin32(code);
    }
    if (value.vt == VT_LPWSTR) {
      if (!value.pwszVal) return E_INVALIDARG;
      const size_t bytes = (wcslen(value.pwszVal) + 1) * sizeof(wchar_t);
      if (bytes > MAXDWORD) return E_INVALIDARG;
      const LONG code =
          RegSetValueExW(m_key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.pwszVal),
                         static_cast<DWORD>(bytes));
      return HresultFromWin32(code);
    }
    if (value.vt != VT_UI4) return DISP_E_BADVARTYPE;
    const DWORD data = value.ulVal;
    const LONG code = RegSetValueExW(m_key.get(), name, 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&data), sizeof(data));
    return HresultFromWin32(code);
  }

  // Every SetValue is written already.
  STDMETHOD(Commit)() noexcept override { return S_OK; }

 private:
  // The keys of the values this store wrote, in the registry's order.
  HRESULT ListKeys(std::vector<PROPERTYKEY>& keys) noexcept {
    try {
      for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD length = static_cast<DWORD>(std::size(name));
        DWORD type = 0;
        const LONG code =
            RegEnumValueW(m_key.get(), index, name, &length, nullptr, &type, nullptr, nullptr);
        if (code == ERROR_NO_MORE_ITEMS) return S_OK;
        if (code == ERROR_MORE_DATA) continue;  // a name far too long to be ours
        RETURN_IF_WIN32_ERROR(code);
        PROPERTYKEY key;
        if ((type == REG_DWORD || type == REG_SZ) && ParsePropertyValueName(name, key))
          keys.push_back(key);
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  // A REG_SZ value as a VT_LPWSTR in task memory. On failure value stays empty.
  HRESULT ReadText(const wchar_t* name, PROPVARIANT& value) noexcept {
    DWORD size = 0;
    // RegGetValueW is used here because it ensures a terminating null even when the stored text
    // lacks one, and the size it reports has room for it.
    LONG code = RegGetValueW(m_key.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size);
    RETURN_IF_WIN32_ERROR(code);
    auto text = static_cast<wchar_t*>(CoTaskMemAlloc(size));
    if (!text) return E_OUTOFMEMORY;
    code = RegGetValueW(m_key.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, text, &size);
    if (code != ERROR_SUCCESS) {
      // Until value takes the pointer, the memory belongs to this method and must be freed on
      // failure.
      CoTaskMemFree(text);
      // ERROR_MORE_DATA means that the text grew between the two calls.
      return HresultFromWin32(code == ERROR_MORE_DATA ? ERROR_INVALID_DATA : code);
    }
    value.vt = VT_LPWSTR;
    // The caller now owns the text and frees it with PropVariantClear.
    value.pwszVal = text;
    return S_OK;
  }

  // Starts at 1 for the reference that WrapStoreKey hands out without an AddRef.
  volatile LONG m_refCount = 1;
  CUniqueKey m_key;
};
}  // namespace

const wchar_t kEndpointsPath[] = L"Software\\Brevon\\BrevonFxHost\\Endpoints";

std::wstring EndpointKeyPath(const std::wstring& endpoint) {
  return std::wstring(kEndpointsPath) + L"\\" + endpoint;
}

std::wstring EndpointStorePath(const std::wstring& endpoint) {
  return EndpointKeyPath(endpoint) + kStoreSubkey;
}

HRESULT ListEndpoints(HKEY root, std::vector<std::wstring>& names) noexcept {
  names.clear();
  CUniqueKey endpoints;
  LONG code = RegOpenKeyExW(root, kEndpointsPath, 0, KEY_READ, endpoints.put());
  if (code == ERROR_FILE_NOT_FOUND) return S_OK;
  RETURN_IF_WIN32_ERROR(code);
  try {
    for (DWORD index = 0;; ++index) {
      wchar_t name[256];  // the registry's longest key name and the null
      DWORD length = static_cast<DWORD>(std::size(name));
      code =
          RegEnumKeyExW(endpoints.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (code == ERROR_NO_MORE_ITEMS) return S_OK;
      RETURN_IF_WIN32_ERROR(code);
      names.emplace_back(name, length);
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT RemoveEndpoint(HKEY root, const std::wstring& endpoint) noexcept {
  try {
    // Deletes the key together with its subkeys, which plain RegDeleteKeyW would refuse to do.
    const LONG code = RegDeleteTreeW(root, EndpointKeyPath(endpoint).c_str());
    return HresultFromWin32(code);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

bool IsValidEndpointName(const std::wstring& name) {
  // A backslash separates keys in a registry path, so a name with one would reach a key further
  // down instead of one endpoint.
  return !name.empty() && name.size() <= kMaxEndpointName && name.find(L'\\') == std::wstring::npos;
}

std::wstring PropertyValueName(const PROPERTYKEY& key) {
  wchar_t name[kValueNameLength];
  WritePropertyValueName(key, name);
  return name;
}

namespace {
// A store over key, which it then owns. On failure key stays with the caller.
HRESULT WrapStoreKey(CUniqueKey& key, IPropertyStore** store) noexcept {
  auto object = new (std::nothrow) RegistryPropertyStore(key.get());
  if (!object) return E_OUTOFMEMORY;
  // Released only once the object exists; before that, key still closes the handle when the
  // allocation fails.
  key.release();  // the store owns it now
  *store = object;
  return S_OK;
}
}  // namespace

HRESULT OpenRegistryPropertyStore(HKEY root, const std::wstring& path,
                                  IPropertyStore** store) noexcept {
  if (!store) return E_POINTER;
  *store = nullptr;
  CUniqueKey key;
  const LONG code = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                                    nullptr, key.put(), nullptr);
  RETURN_IF_WIN32_ERROR(code);
  return WrapStoreKey(key, store);
}

HRESULT OpenRegistryPropertyStoreToRead(HKEY root, const std::wstring& path,
                                        IPropertyStore** store) noexcept {
  if (!store) return E_POINTER;
  *store = nullptr;
  CUniqueKey key;
  const LONG code = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put());
  RETURN_IF_WIN32_ERROR(code);
  return WrapStoreKey(key, store);
}

bool HasEndpoint(HKEY root, const std::wstring& endpoint) noexcept {
  try {
    CUniqueKey key;
    return RegOpenKeyExW(root, EndpointKeyPath(endpoint).c_str(), 0, KEY_READ, key.put()) ==
           ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
