#include "RegistryCapture.h"

#include <objbase.h>
#include <oleauto.h>

#include <algorithm>

#include "ScratchRoots.h"
#include "ScriptLocator.h"
#include "ScriptTreeText.h"
#include "base/ComRef.h"
#include "base/ResultMacros.h"
#include "base/UniqueHandle.h"
#include "tools/common/ComApartment.h"

namespace {

using EntryPoint = HRESULT(STDAPICALLTYPE*)();

// The real registry at one place that a type library registration may write.
struct WatchedKey {
  std::wstring parent;   // below HKCR: TypeLib, Wow6432Node\Interface, ...
  std::wstring name;     // {GUID}
  CUniqueKey parentKey;  // opened before the roots are redirected, when it exists
  bool existedBefore = false;
  RegistryNode before;
  bool existsAfterRegistering = false;
  RegistryNode afterRegistering;
  bool isWrittenToday = false;  // a key below it changed during the capture
};

std::wstring GuidText(const GUID& id) {
  wchar_t text[40] = {};
  StringFromGUID2(id, text, 40);
  return text;
}

std::wstring FullPath(const std::wstring& path) {
  const DWORD units = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (units == 0) return path;
  std::wstring full(units, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), units, &full[0], nullptr);
  full.resize(written < units ? written : 0);
  return full.empty() ? path : full;
}

std::wstring ModulePath(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD units = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
    if (units == 0) return std::wstring();
    if (units < path.size()) {
      path.resize(units);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

BOOL CALLBACK CollectTypeLibNames(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) {
  if (IS_INTRESOURCE(name)) {
    reinterpret_cast<std::vector<WORD>*>(list)->push_back(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)));
  }
  return TRUE;
}

// The LIBIDs and interface IIDs of the type libraries the DLL carries.
void FindTypeLibIds(HMODULE module, const std::wstring& path, std::vector<std::wstring>& libraries,
                    std::vector<std::wstring>& interfaces) {
  std::vector<WORD> resources;
  EnumResourceNamesW(module, L"TYPELIB", CollectTypeLibNames, reinterpret_cast<LONG_PTR>(&resources));
  for (WORD resource : resources) {
    const std::wstring source = resource == 1 ? path : path + L"\\" + std::to_wstring(resource);
    ComRef<ITypeLib> library;
    if (FAILED(LoadTypeLibEx(source.c_str(), REGKIND_NONE, library.put())) || !library) continue;
    TLIBATTR* libraryAttributes = nullptr;
    if (SUCCEEDED(library->GetLibAttr(&libraryAttributes))) {
      libraries.push_back(GuidText(libraryAttributes->guid));
      library->ReleaseTLibAttr(libraryAttributes);
    }
    for (UINT index = 0; index < library->GetTypeInfoCount(); ++index) {
      TYPEKIND kind = TKIND_MAX;
      if (FAILED(library->GetTypeInfoType(index, &kind))) continue;
      if (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH) continue;
      ITypeInfo* info = nullptr;
      if (FAILED(library->GetTypeInfo(index, &info)) || !info) continue;
      TYPEATTR* attributes = nullptr;
      if (SUCCEEDED(info->GetTypeAttr(&attributes))) {
        interfaces.push_back(GuidText(attributes->guid));
        info->ReleaseTypeAttr(attributes);
      }
      info->Release();
    }
  }
}

FILETIME Now() {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  return now;
}

// Whether the key or one below it was written at or after since.
bool IsWrittenSince(HKEY key, const FILETIME& since) {
  FILETIME written = {};
  DWORD children = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &children, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, &written) != ERROR_SUCCESS) {
    return false;
  }
  if (CompareFileTime(&written, &since) >= 0) return true;
  for (DWORD index = 0; index < children; ++index) {
    wchar_t name[256];
    DWORD units = 256;
    if (RegEnumKeyExW(key, index, name, &units, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY child = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
    CUniqueKey owner(child);
    if (IsWrittenSince(child, since)) return true;
  }
  return false;
}

// Reads parent\name; false when it does not exist.
bool ReadKey(HKEY parent, const std::wstring& name, RegistryNode& tree, const FILETIME* since = nullptr,
             bool* isWritten = nullptr) {
  HKEY key = nullptr;
  if (!parent || RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  CUniqueKey owner(key);
  tree = ReadRegistryTree(key);
  tree.name = name;
  if (since && isWritten) *isWritten = IsWrittenSince(key, *since);
  return true;
}

CUniqueKey OpenClassesKey(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS &&
      RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return CUniqueKey();
  }
  return CUniqueKey(key);
}

// Writes the tree's values and keys below parent\tree.name.
LONG WriteTree(HKEY parent, const RegistryNode& tree) {
  HKEY key = nullptr;
  LONG code = RegCreateKeyExW(parent, tree.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr);
  if (code != ERROR_SUCCESS) return code;
  CUniqueKey owner(key);
  for (const RegistryValue& value : tree.values) {
    code = RegSetValueExW(key, value.name.empty() ? nullptr : value.name.c_str(), 0, value.type,
                          value.data.data(), static_cast<DWORD>(value.data.size()));
    if (code != ERROR_SUCCESS) return code;
  }
  for (const RegistryNode& child : tree.children) {
    code = WriteTree(key, child);
    if (code != ERROR_SUCCESS) return code;
  }
  return ERROR_SUCCESS;
}

std::wstring CodeText(LONG code) { return DescribeHresult(HRESULT_FROM_WIN32(code)); }

// Leaves the real key as it was before the capture and says what that took.
// isChanged: the capture changed a key that was there before.
std::wstring SettleWatchedKey(const WatchedKey& watched, bool& isChanged) {
  CUniqueKey parent = OpenClassesKey(watched.parent);
  RegistryNode now;
  const bool existsNow = ReadKey(parent.get(), watched.name, now);
  isChanged = watched.existedBefore && !(existsNow && IsSameTree(now, watched.before));
  if (!watched.existedBefore) {
    if (!existsNow) return L"made by the capture; the DLL's unregistration removed it again";
    const LONG code = RegDeleteTreeW(parent.get(), watched.name.c_str());
    const LONG last = code == ERROR_SUCCESS ? RegDeleteKeyW(parent.get(), watched.name.c_str()) : code;
    if (last != ERROR_SUCCESS && last != ERROR_FILE_NOT_FOUND) {
      return L"made by the capture and left there: cannot delete it: " + CodeText(last);
    }
    return L"made by the capture; deleted again";
  }
  if (existsNow && IsSameTree(now, watched.before)) return L"was there before; left as it was";
  if (existsNow) RegDeleteTreeW(parent.get(), watched.name.c_str());
  const LONG code = parent ? WriteTree(parent.get(), watched.before) : ERROR_FILE_NOT_FOUND;
  const std::wstring change = existsNow ? L"was there before and changed" : L"was there before and the DLL's unregistration removed it";
  if (code != ERROR_SUCCESS) return change + L": cannot put it back: " + CodeText(code);
  return change + L"; put back as it was";
}

std::vector<WatchedKey> WatchTypeLibKeys(HMODULE module, const std::wstring& path) {
  std::vector<std::wstring> libraries, interfaces;
  FindTypeLibIds(module, path, libraries, interfaces);
  std::vector<WatchedKey> watched;
  for (const wchar_t* view : {L"", L"Wow6432Node\\"}) {
    for (const auto& group : {std::make_pair(L"TypeLib", &libraries), std::make_pair(L"Interface", &interfaces)}) {
      for (const std::wstring& id : *group.second) {
        WatchedKey key;
        key.parent = std::wstring(view) + group.first;
        key.name = id;
        watched.push_back(std::move(key));
      }
    }
  }
  return watched;
}

HRESULT CallEntry(HMODULE module, const char* name, std::wstring& failure) {
  auto entry = reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (!entry) {
    failure = L"the DLL has no " + std::wstring(name, name + lstrlenA(name));
    return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  }
  const HRESULT result = entry();
  if (FAILED(result)) {
    failure = std::wstring(name, name + lstrlenA(name)) + L" failed: " + DescribeHresult(result);
  }
  return result;
}

}  // namespace

HRESULT CaptureRegistration(const std::wstring& dll, RegistryCapture& capture, std::wstring& failure) {
  capture = RegistryCapture();
  const std::wstring path = FullPath(dll);
  CComApartment apartment;  // COM for the calls into the DLL, for as long as the capture runs
  CUniqueModule module(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!module) {
    const HRESULT result = HresultFromLastError();
    failure = dll + L": cannot load the DLL: " + DescribeHresult(result);
    return result;
  }
  capture.dllPaths.push_back(path);
  const std::wstring known = ModulePath(module.get());
  if (!known.empty() && !IsSameName(known, path)) capture.dllPaths.push_back(known);
  capture.dllName = path.substr(path.find_last_of(L"\\/") + 1);

  std::vector<WatchedKey> watched = WatchTypeLibKeys(module.get(), path);
  for (WatchedKey& key : watched) {
    key.parentKey = OpenClassesKey(key.parent);
    key.existedBefore = ReadKey(key.parentKey.get(), key.name, key.before);
  }
  const FILETIME start = Now();

  HRESULT result = S_OK;
  {
    CScratchRoots scratch;
    result = scratch.Create();
    if (FAILED(result)) {
      failure = L"cannot make the scratch registry: " + DescribeHresult(result);
      return result;
    }
    result = CallEntry(module.get(), "DllRegisterServer", failure);
    std::vector<RegistryNode> written;
    for (size_t index = 0; index < CScratchRoots::kRootCount; ++index) {
      written.push_back(ReadRegistryTree(scratch.At(index).scratch.get()));
    }
    for (WatchedKey& key : watched) {
      key.existsAfterRegistering =
          ReadKey(key.parentKey.get(), key.name, key.afterRegistering, &start, &key.isWrittenToday);
    }
    if (SUCCEEDED(result)) {
      const HRESULT unregistered = CallEntry(module.get(), "DllUnregisterServer", capture.unregisterFailure);
      for (size_t index = 0; index < CScratchRoots::kRootCount; ++index) {
        const RegistryNode left = ReadRegistryTree(scratch.At(index).scratch.get());
        if (written[index].IsEmpty()) continue;
        CapturedRoot root;
        root.name = scratch.At(index).name;
        root.written = written[index];
        if (SUCCEEDED(unregistered)) root.removed = RemovedPart(written[index], left);
        capture.roots.push_back(std::move(root));
      }
    }
  }
  for (WatchedKey& key : watched) {
    const bool isWritten = key.existsAfterRegistering &&
                           (!key.existedBefore || key.isWrittenToday || !IsSameTree(key.before, key.afterRegistering));
    key.parentKey.reset();
    bool isChanged = false;
    const std::wstring fate = SettleWatchedKey(key, isChanged);
    if (!isWritten && !isChanged) continue;
    OutsideWrite write;
    write.path = key.parent + L"\\" + key.name;
    write.tree = key.afterRegistering;
    write.fate = fate;
    capture.outside.push_back(std::move(write));
  }
  return result;
}
