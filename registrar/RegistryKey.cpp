#include "registrar/RegistryKey.h"

#include <cwchar>

namespace {

constexpr REGSAM kViewMask = KEY_WOW64_64KEY | KEY_WOW64_32KEY;
constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;
// Room for any key name and its NUL: Windows holds names of up to 255 units,
// Wine of 256. A name that did not fit would stop DeleteTree short of it.
constexpr DWORD kEnumNameUnits = 512;

using DeleteKeyExFunction = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);

// Looked up once per process, on first use; never reset.
bool g_isDeleteKeyExLookedUp = false;
DeleteKeyExFunction g_deleteKeyEx = nullptr;

DeleteKeyExFunction FindDeleteKeyEx() noexcept {
  if (!g_isDeleteKeyExLookedUp) {
    // Advapi32 is already loaded in every process that reaches here; it is not
    // loaded for this purpose.
    if (HMODULE advapi = GetModuleHandleW(L"Advapi32.dll")) {
      const FARPROC found = GetProcAddress(advapi, "RegDeleteKeyExW");
      g_deleteKeyEx = reinterpret_cast<DeleteKeyExFunction>(reinterpret_cast<void (*)()>(found));
    }
    g_isDeleteKeyExLookedUp = true;
  }
  return g_deleteKeyEx;
}

// Byte size of a value that holds units UTF-16 units; false when it does not
// fit the registry's 32-bit size.
bool ComputeByteSize(size_t units, DWORD& bytes) noexcept {
  if (units > MAXDWORD / sizeof(wchar_t)) return false;
  bytes = static_cast<DWORD>(units * sizeof(wchar_t));
  return true;
}

}  // namespace

HRESULT HresultFromWin32(LONG code) noexcept {
  if (code <= 0) return static_cast<HRESULT>(code);
  return static_cast<HRESULT>(0x80070000u | (static_cast<ULONG>(code) & 0xFFFFu));
}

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
  const LONG closeCode = Close();
  m_handle = opened;
  m_viewBits = access & kViewMask;
  return closeCode;
}

LONG CRegistryKey::Create(HKEY parent, LPCWSTR name) noexcept {
  HKEY created = nullptr;
  DWORD disposition = 0;
  const LONG code = RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, kReadWrite,
                                    nullptr, &created, &disposition);
  if (code != ERROR_SUCCESS) return code;
  const LONG closeCode = Close();
  m_handle = created;
  m_viewBits = 0;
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

LONG CRegistryKey::DeleteTree(LPCWSTR name) noexcept {
  CRegistryKey child;
  LONG code = child.Open(m_handle, name, m_viewBits | kReadWrite);
  if (code != ERROR_SUCCESS) return code;
  for (;;) {
    // Always index 0: the subkey found last time is gone by now.
    wchar_t subkey[kEnumNameUnits];
    DWORD units = kEnumNameUnits;
    FILETIME lastWrite;
    if (RegEnumKeyExW(child.Handle(), 0, subkey, &units, nullptr, nullptr, nullptr, &lastWrite) !=
        ERROR_SUCCESS) {
      break;
    }
    code = child.DeleteTree(subkey);
    if (code != ERROR_SUCCESS) return code;
  }
  child.Close();
  return DeleteChild(name);
}
