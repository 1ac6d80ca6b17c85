#include "registrar/RegistryKey.h"

#include <cwchar>
#include <utility>

#include "registrar/GrowableArray.h"
#include "registrar/KeyPath.h"

namespace {

constexpr REGSAM kViewMask = KEY_WOW64_64KEY | KEY_WOW64_32KEY;
constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;

using DeleteKeyExFunction = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);

// Looked up once per process, on first use, and never reset: null until
// then, the function or the address of this variable itself (none found)
// after. One pointer published with an interlocked exchange, so that a thread
// that sees the lookup done sees its result; threads that race each look it
// up and store the same.
PVOID volatile g_deleteKeyEx = nullptr;

DeleteKeyExFunction FindDeleteKeyEx() noexcept {
  PVOID found = InterlockedCompareExchangePointer(&g_deleteKeyEx, nullptr, nullptr);
  if (!found) {
    found = const_cast<PVOID*>(&g_deleteKeyEx);
    // Advapi32 is already loaded in every process that reaches here; it is not
    // loaded for this purpose.
    if (HMODULE advapi = GetModuleHandleW(L"Advapi32.dll")) {
      if (FARPROC function = GetProcAddress(advapi, "RegDeleteKeyExW")) {
        found = reinterpret_cast<PVOID>(function);
      }
    }
    InterlockedExchangePointer(&g_deleteKeyEx, found);
  }
  if (found == &g_deleteKeyEx) return nullptr;
  return reinterpret_cast<DeleteKeyExFunction>(reinterpret_cast<void (*)()>(found));
}

// Byte size of a value that holds units UTF-16 units; false when it does not
// fit the registry's 32-bit size.
bool ComputeByteSize(size_t units, DWORD& bytes) noexcept {
  if (units > MAXDWORD / sizeof(wchar_t)) return false;
  bytes = static_cast<DWORD>(units * sizeof(wchar_t));
  return true;
}

// The open keys of one DeleteTree, from the key to delete down to the one
// being emptied, with each key's name below its parent. Shallow trees fit in
// the object; deeper ones go on the heap.
class CTreeDeletion {
 public:
  size_t Depth() const noexcept { return m_levels.Count(); }
  CRegistryKey& Top() noexcept { return m_levels.Back().key; }

  // Opens parent\name for reading and writing as the new top. The Win32 code;
  // ERROR_OUTOFMEMORY when the level cannot be kept.
  LONG Descend(HKEY parent, LPCWSTR name, DWORD viewBits) noexcept {
    const size_t nameUnits = std::wcslen(name) + 1;
    if (!m_levels.Reserve(m_levels.Count() + 1) || !m_names.Reserve(m_names.Count() + nameUnits)) {
      return ERROR_OUTOFMEMORY;
    }
    CRegistryKey key;
    const LONG code = key.Open(parent, name, viewBits | kReadWrite);
    if (code != ERROR_SUCCESS) return code;
    m_levels.Add(std::move(key), m_names.Count());  // its number: where its name starts
    m_names.AddRange(name, nameUnits);
    return ERROR_SUCCESS;
  }

  // Deletes the top key (already closed) from the key below and drops its
  // level. On failure the level stays.
  LONG DeleteTopFromParent() noexcept {
    const size_t nameOffset = m_levels.Back().number;
    const LONG code = m_levels[Depth() - 2].key.DeleteChild(m_names.Data() + nameOffset);
    if (code != ERROR_SUCCESS) return code;
    m_levels.Truncate(Depth() - 1);
    m_names.Truncate(nameOffset);
    return ERROR_SUCCESS;
  }

  // Sets path to the names from the key to delete down to the one at depth,
  // joined with backslashes; cut short where there is no memory for it.
  void DescribePath(size_t depth, CKeyPath& path) noexcept {
    path.Set(0, L"");
    for (size_t index = 0; index < depth; ++index) {
      if (!path.Set(path.Length(), m_names.Data() + m_levels[index].number)) return;
    }
  }

 private:
  CKeyTreeLevels m_levels;
  CGrowableArray<wchar_t, 1024> m_names;
};

// Deletes every subkey of key with all its descendants while holding no
// memory and at most three keys open: each round walks down from key to a key
// without subkeys and deletes that one. Time grows with the square of the
// depth; DeleteTree falls back on it only where its path cannot grow. Stops
// where the subkeys of a key cannot be read.
LONG DeleteSubkeysInPlace(CRegistryKey& key) noexcept {
  const REGSAM access = key.ViewBits() | kReadWrite;
  for (;;) {
    CRegistryKey parent;   // holds nothing while key is the parent
    CRegistryKey current;  // holds nothing while key is the one walked
    wchar_t name[kEnumNameUnits];
    for (;;) {
      wchar_t child[kEnumNameUnits];
      DWORD units = kEnumNameUnits;
      const HKEY walked = current.Handle() ? current.Handle() : key.Handle();
      if (RegEnumKeyExW(walked, 0, child, &units, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      CRegistryKey next;
      const LONG code = next.Open(walked, child, access);
      if (code != ERROR_SUCCESS) return code;
      parent = std::move(current);
      current = std::move(next);
      std::wmemcpy(name, child, units + 1);
    }
    if (!current.Handle()) return ERROR_SUCCESS;  // key has no subkeys left
    current.Close();
    const LONG code = (parent.Handle() ? parent : key).DeleteChild(name);
    if (code != ERROR_SUCCESS) return code;
  }
}

}  // namespace

bool HasChildren(HKEY key) noexcept {
  DWORD subkeys = 0;
  const LONG code = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr);
  return code == ERROR_SUCCESS && subkeys > 0;
}

CRegistryKey::~CRegistryKey() {
  if (m_handle) RegCloseKey(m_handle);
}

LONG CRegistryKey::Open(HKEY parent, LPCWSTR name, REGSAM access) noexcept {
  HKEY opened = nullptr;
  const LONG code = RegOpenKeyExW(parent, name, 0, access, &opened);
  if (code != ERROR_SUCCESS) return code;
  // The open succeeded, whatever the close of the old handle says: the caller
  // holds the key it asked for.
  Close();
  m_handle = opened;
  m_viewBits = access & kViewMask;
  return ERROR_SUCCESS;
}

LONG CRegistryKey::Create(HKEY parent, LPCWSTR name, bool* isNew) noexcept {
  HKEY created = nullptr;
  DWORD disposition = 0;
  const LONG code = RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, kReadWrite,
                                    nullptr, &created, &disposition);
  if (code != ERROR_SUCCESS) return code;
  const LONG closeCode = Close();
  m_handle = created;
  m_viewBits = 0;
  if (isNew) *isNew = disposition == REG_CREATED_NEW_KEY;
  return closeCode;
}

LONG CRegistryKey::Close() noexcept {
  m_viewBits = 0;
  if (!m_handle) return ERROR_SUCCESS;
  const LONG code = RegCloseKey(m_handle);
  m_handle = nullptr;
  return code;
}

LONG CRegistryKey::WriteString(LPCWSTR name, LPCWSTR text) noexcept {
  DWORD bytes = 0;
  if (!ComputeByteSize(std::wcslen(text) + 1, bytes)) return ERROR_INVALID_PARAMETER;
  return RegSetValueExW(m_handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
}

LONG CRegistryKey::WriteNumber(LPCWSTR name, DWORD number) noexcept {
  const BYTE bytes[4] = {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8),
                         static_cast<BYTE>(number >> 16), static_cast<BYTE>(number >> 24)};
  return RegSetValueExW(m_handle, name, 0, REG_DWORD, bytes, sizeof(bytes));
}

LONG CRegistryKey::WriteBytes(LPCWSTR name, const BYTE* bytes, DWORD count) noexcept {
  return RegSetValueExW(m_handle, name, 0, REG_BINARY, bytes, count);
}

LONG CRegistryKey::WriteStringList(LPCWSTR name, LPCWSTR list) noexcept {
  size_t units = 0;
  for (;;) {
    const size_t length = std::wcslen(list + units);
    units += length + 1;
    if (length == 0) break;
  }
  DWORD bytes = 0;
  if (!ComputeByteSize(units, bytes)) return ERROR_INVALID_PARAMETER;
  return RegSetValueExW(m_handle, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list),
                        bytes);
}

LONG CRegistryKey::DeleteValue(LPCWSTR name) noexcept { return RegDeleteValueW(m_handle, name); }

LONG CRegistryKey::DeleteChild(LPCWSTR name) noexcept {
  if (DeleteKeyExFunction deleteKeyEx = FindDeleteKeyEx()) {
    return deleteKeyEx(m_handle, name, m_viewBits, 0);
  }
  return RegDeleteKeyW(m_handle, name);
}

LONG CRegistryKey::DeleteTree(LPCWSTR name, CKeyPath* failedKey) noexcept {
  CTreeDeletion deletion;
  LONG code = deletion.Descend(m_handle, name, m_viewBits);
  if (code != ERROR_SUCCESS) {
    if (failedKey) failedKey->Set(0, name);
    return code;
  }
  for (;;) {
    // Always index 0: the subkey found last time is gone by now.
    wchar_t subkey[kEnumNameUnits];
    DWORD units = kEnumNameUnits;
    FILETIME lastWrite;
    if (RegEnumKeyExW(deletion.Top().Handle(), 0, subkey, &units, nullptr, nullptr, nullptr,
                      &lastWrite) == ERROR_SUCCESS) {
      code = deletion.Descend(deletion.Top().Handle(), subkey, deletion.Top().ViewBits());
      // Without room for a deeper path the rest below the top goes the slow way.
      if (code == ERROR_OUTOFMEMORY) code = DeleteSubkeysInPlace(deletion.Top());
      if (code != ERROR_SUCCESS) {
        if (failedKey) {
          deletion.DescribePath(deletion.Depth(), *failedKey);
          failedKey->Set(failedKey->Length(), subkey);
        }
        return code;
      }
      continue;
    }
    // The top key has no subkeys left: close it and delete it from its parent.
    deletion.Top().Close();
    const size_t depth = deletion.Depth();
    code = depth == 1 ? DeleteChild(name) : deletion.DeleteTopFromParent();
    if (code != ERROR_SUCCESS) {
      if (failedKey) deletion.DescribePath(depth, *failedKey);
      return code;
    }
    if (depth == 1) return ERROR_SUCCESS;
  }
}
