#include "OutsideWatch.h"

#include <objbase.h>
#include <oleauto.h>

#include <algorithm>
#include <utility>

#include "base/AttributeLease.h"
#include "base/ComRef.h"
#include "base/ResultMacros.h"
#include "base/UniqueHandle.h"
#include "tools/common/ExclusiveLock.h"
#include "tools/common/FilePaths.h"
#include "tools/common/SystemMessage.h"

namespace {

// The real registry at one place that a type library registration may write.
struct WatchedKey {
  std::wstring parent;   // below HKCR: TypeLib, Wow6432Node\Interface, ...
  std::wstring name;     // {GUID}
  CUniqueKey parentKey;  // opened before the roots are redirected, when it exists
  bool existedBefore = false;
  RegistryNode before;
  bool existsAfterRegistering = false;
  RegistryNode afterRegistering;
  bool isWrittenDuringCapture = false;  // a key below it changed during the capture
};

std::wstring GuidText(const GUID& id) {
  wchar_t text[40] = {};
  StringFromGUID2(id, text, 40);
  return text;
}

BOOL CALLBACK CollectTypeLibNames(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) {
  if (IS_INTRESOURCE(name)) {
    reinterpret_cast<std::vector<WORD>*>(list)->push_back(
        static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)));
  }
  return TRUE;
}

// The LIBID and interface IIDs of one type library.
void CollectTypeLibIds(ITypeLib* library, std::vector<std::wstring>& libraries,
                       std::vector<std::wstring>& interfaces) {
  CLibraryAttributes libraryAttributes(library);
  if (SUCCEEDED(library->GetLibAttr(libraryAttributes.put()))) {
    libraries.push_back(GuidText(libraryAttributes->guid));
  }
  for (UINT index = 0; index < library->GetTypeInfoCount(); ++index) {
    TYPEKIND kind = TKIND_MAX;
    if (FAILED(library->GetTypeInfoType(index, &kind))) continue;
    if (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH) continue;
    ComRef<ITypeInfo> info;
    if (FAILED(library->GetTypeInfo(index, info.put())) || !info) continue;
    CTypeAttributes attributes(info.get());
    if (SUCCEEDED(info->GetTypeAttr(attributes.put())))
      interfaces.push_back(GuidText(attributes->guid));
  }
}

// The LIBIDs and interface IIDs of the type libraries the DLL carries.
void FindTypeLibIds(HMODULE module, const std::wstring& path, std::vector<std::wstring>& libraries,
                    std::vector<std::wstring>& interfaces) {
  std::vector<WORD> resources;
  EnumResourceNamesW(module, L"TYPELIB", CollectTypeLibNames,
                     reinterpret_cast<LONG_PTR>(&resources));
  for (WORD resource : resources) {
    const std::wstring source = resource == 1 ? path : path + L"\\" + std::to_wstring(resource);
    ComRef<ITypeLib> library;
    if (FAILED(LoadTypeLibEx(source.c_str(), REGKIND_NONE, library.put())) || !library) continue;
    CollectTypeLibIds(library.get(), libraries, interfaces);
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
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &children, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, &written) != ERROR_SUCCESS) {
    return false;
  }
  if (CompareFileTime(&written, &since) >= 0) return true;
  for (DWORD index = 0; index < children; ++index) {
    wchar_t name[256];
    DWORD units = 256;
    if (RegEnumKeyExW(key, index, name, &units, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    HKEY child = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
    CUniqueKey owner(child);
    if (IsWrittenSince(child, since)) return true;
  }
  return false;
}

// Reads parent\name; false when it does not exist.
bool ReadKey(HKEY parent, const std::wstring& name, RegistryNode& tree,
             const FILETIME* since = nullptr, bool* isWritten = nullptr) {
  HKEY key = nullptr;
  if (!parent || RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  CUniqueKey owner(key);
  tree = ReadRegistryTree(key);
  tree.name = name;
  if (since && isWritten) *isWritten = IsWrittenSince(key, *since);
  return true;
}

CUniqueKey OpenClassesKey(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | KEY_WRITE, &key) !=
          ERROR_SUCCESS &&
      RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return CUniqueKey();
  }
  return CUniqueKey(key);
}

// Writes the tree's values and keys below parent\tree.name.
LONG WriteTree(HKEY parent, const RegistryNode& tree) {
  HKEY key = nullptr;
  LONG code = RegCreateKeyExW(parent, tree.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr);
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
// Through the parent opened before the roots were redirected: a capture whose
// roots stay redirected settles the machine's own keys too.
std::wstring SettleWatchedKey(WatchedKey& watched, bool& isChanged) {
  CUniqueKey parent =
      watched.parentKey ? std::move(watched.parentKey) : OpenClassesKey(watched.parent);
  RegistryNode now;
  const bool existsNow = ReadKey(parent.get(), watched.name, now);
  isChanged = watched.existedBefore && !(existsNow && IsSameTree(now, watched.before));
  if (!watched.existedBefore) {
    if (!existsNow) return L"made by the capture; the DLL's unregistration removed it again";
    const LONG code = RegDeleteTreeW(parent.get(), watched.name.c_str());
    const LONG last =
        code == ERROR_SUCCESS ? RegDeleteKeyW(parent.get(), watched.name.c_str()) : code;
    if (last != ERROR_SUCCESS && last != ERROR_FILE_NOT_FOUND) {
      return L"made by the capture and left there: cannot delete it: " + CodeText(last);
    }
    return L"made by the capture; deleted again";
  }
  if (existsNow && IsSameTree(now, watched.before)) return L"was there before; left as it was";
  if (existsNow) RegDeleteTreeW(parent.get(), watched.name.c_str());
  const LONG code = parent ? WriteTree(parent.get(), watched.before) : ERROR_FILE_NOT_FOUND;
  const std::wstring change = existsNow
                                  ? L"was there before and changed"
                                  : L"was there before and the DLL's unregistration removed it";
  if (code != ERROR_SUCCESS) return change + L": cannot put it back: " + CodeText(code);
  return change + L"; put back as it was";
}

// Leaves each watched key as it was before the capture; what was written there, and what became of
// it.
std::vector<OutsideWrite> SettleWatchedKeys(std::vector<WatchedKey>& watched) {
  std::vector<OutsideWrite> outside;
  for (WatchedKey& key : watched) {
    const bool isWritten =
        key.existsAfterRegistering && (!key.existedBefore || key.isWrittenDuringCapture ||
                                       !IsSameTree(key.before, key.afterRegistering));
    bool isChanged = false;
    const std::wstring fate = SettleWatchedKey(key, isChanged);
    if (!isWritten && !isChanged) continue;
    OutsideWrite write;
    write.path = key.parent + L"\\" + key.name;
    write.tree = key.afterRegistering;
    write.fate = fate;
    outside.push_back(std::move(write));
  }
  return outside;
}

// The parents below HKCR that a type library registration writes, in both views.
constexpr std::pair<const wchar_t*, bool> kWatchedParents[] = {{L"TypeLib", true},
                                                               {L"Interface", false},
                                                               {L"Wow6432Node\\TypeLib", true},
                                                               {L"Wow6432Node\\Interface", false}};
constexpr size_t kWatchedParentCount = sizeof(kWatchedParents) / sizeof(kWatchedParents[0]);

// Adds the keys of these ids that are not watched yet, read as they are now
// through the real parents (opened before the roots were redirected).
void WatchIds(std::vector<WatchedKey>& watched, const CUniqueKey (&parents)[kWatchedParentCount],
              const std::vector<std::wstring>& libraries,
              const std::vector<std::wstring>& interfaces) {
  for (size_t index = 0; index < kWatchedParentCount; ++index) {
    const std::wstring parent = kWatchedParents[index].first;
    for (const std::wstring& id : kWatchedParents[index].second ? libraries : interfaces) {
      const bool isWatched =
          std::any_of(watched.begin(), watched.end(), [&](const WatchedKey& key) {
            return key.parent == parent && lstrcmpiW(key.name.c_str(), id.c_str()) == 0;
          });
      if (isWatched) continue;
      WatchedKey key;
      key.parent = parent;
      key.name = id;
      if (parents[index] && RegOpenKeyExW(parents[index].get(), L"", 0, KEY_READ | KEY_WRITE,
                                          key.parentKey.put()) != ERROR_SUCCESS) {
        RegOpenKeyExW(parents[index].get(), L"", 0, KEY_READ, key.parentKey.put());
      }
      key.existedBefore = ReadKey(key.parentKey.get(), key.name, key.before);
      watched.push_back(std::move(key));
    }
  }
}

}  // namespace

struct COutsideWatch::State {
  SRWLOCK lock = SRWLOCK_INIT;  // the DLL's threads may hand it a type library
  CUniqueKey parents[kWatchedParentCount];
  std::vector<WatchedKey> keys;
  FILETIME start = {};
  bool isRegisteredRead = false;
};

COutsideWatch::COutsideWatch() = default;
COutsideWatch::~COutsideWatch() = default;

void COutsideWatch::Start(HMODULE module, const std::wstring& path) {
  m_state = std::make_unique<State>();
  for (size_t index = 0; index < kWatchedParentCount; ++index) {
    m_state->parents[index] = OpenClassesKey(kWatchedParents[index].first);
  }
  std::vector<std::wstring> libraries, interfaces;
  FindTypeLibIds(module, path, libraries, interfaces);
  WatchIds(m_state->keys, m_state->parents, libraries, interfaces);
  m_state->start = Now();
}

void COutsideWatch::Watch(ITypeLib* library) noexcept {
  if (!m_state || !library) return;
  try {
    std::vector<std::wstring> libraries, interfaces;
    CollectTypeLibIds(library, libraries, interfaces);
    const CExclusiveLock hold(m_state->lock);
    WatchIds(m_state->keys, m_state->parents, libraries, interfaces);
  } catch (...) {
    // Out of memory: the keys go unwatched; the registration is the DLL's.
  }
}

void COutsideWatch::Start(const std::wstring& dll) {
  const std::wstring path = FullPathOf(dll);
  // As data: none of the DLL's code runs here.
  const CUniqueModule module(LoadLibraryExW(
      path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (!module) {
    m_state = std::make_unique<State>();
    return;
  }
  Start(module.get(), path);
}

void COutsideWatch::ReadRegistered() {
  if (!m_state) return;
  const CExclusiveLock hold(m_state->lock);
  for (WatchedKey& key : m_state->keys) {
    key.existsAfterRegistering = ReadKey(key.parentKey.get(), key.name, key.afterRegistering,
                                         &m_state->start, &key.isWrittenDuringCapture);
  }
  m_state->isRegisteredRead = true;
}

std::vector<OutsideWrite> COutsideWatch::Settle() {
  if (!m_state) return {};
  if (!m_state->isRegisteredRead) ReadRegistered();
  std::vector<OutsideWrite> outside;
  {
    const CExclusiveLock hold(m_state->lock);
    outside = SettleWatchedKeys(m_state->keys);
  }
  m_state.reset();
  return outside;
}
