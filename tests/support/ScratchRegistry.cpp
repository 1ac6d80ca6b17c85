#include "support/ScratchRegistry.h"

#include <gtest/gtest.h>

#include "tools/common/NamedMutexTurn.h"

namespace {
constexpr wchar_t kScratchParent[] = L"Software\\BrevonTests";

// Making a key below the shared parent and deleting the emptied parent take
// turns among the test processes, so that none deletes the parent between
// another's making it and making its own key below it.
constexpr wchar_t kScratchParentMutex[] = L"BrevonTestsScratchParent";
}  // namespace

LONG CreateScratchKey(const std::wstring& path, HKEY* key) {
  CNamedMutexTurn turn(kScratchParentMutex);
  EXPECT_TRUE(turn.IsHeld()) << "cannot create the scratch parent's mutex, error " << GetLastError();
  return RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key, nullptr);
}

void DeleteScratchParentIfEmpty() {
  CNamedMutexTurn turn(kScratchParentMutex);
  EXPECT_TRUE(turn.IsHeld()) << "cannot create the scratch parent's mutex, error " << GetLastError();
  RegDeleteKeyW(HKEY_CURRENT_USER, kScratchParent);  // fails while a key is below it
}

ScratchRegistryRoot::ScratchRegistryRoot(HKEY root) : m_root(root) {
  m_path = std::wstring(kScratchParent) + L"\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64()) + L"-" +
           std::to_wstring(reinterpret_cast<UINT_PTR>(this) & 0xFFFFFF);
  RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
  LONG code = CreateScratchKey(m_path, &m_key);
  EXPECT_EQ(code, ERROR_SUCCESS) << "cannot create the scratch key";
  code = RegOverridePredefKey(m_root, m_key);
  EXPECT_EQ(code, ERROR_SUCCESS) << "cannot redirect the root key";
}

ScratchRegistryRoot::~ScratchRegistryRoot() {
  RegOverridePredefKey(m_root, nullptr);
  if (m_key) RegCloseKey(m_key);
  RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
  DeleteScratchParentIfEmpty();
}

bool RegistryKeyExists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

bool ReadRegistryString(HKEY root, const std::wstring& path, const wchar_t* name,
                        std::wstring& value) {
  wchar_t buffer[2048];
  DWORD size = sizeof(buffer);
  DWORD type = 0;
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, buffer, &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return false;
  }
  value.assign(buffer, size / sizeof(wchar_t) ? size / sizeof(wchar_t) - 1 : 0);
  return true;
}
