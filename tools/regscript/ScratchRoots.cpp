#include "ScratchRoots.h"

#include <new>

#include "tools/common/NamedMutexTurn.h"

namespace {

constexpr wchar_t kScratchParent[] = L"Software\\BrevonRegscript";

// Roots below which the platform keeps no stored keys: writes there fail.
bool HoldsNoStoredKeys(HKEY root) noexcept {
  return root == HKEY_PERFORMANCE_DATA || root == HKEY_DYN_DATA;
}

// Runs of regscript make their keys below the parent and delete it once it is
// empty in turns, so that no run deletes the parent between another's making it
// and making its own key below it (ERROR_KEY_DELETED). Without the mutex the
// run goes on without turns.
constexpr wchar_t kScratchParentMutex[] = L"BrevonRegscriptScratchParent";

HKEY CreateKey(HKEY parent, LPCWSTR path, LONG& code) noexcept {
  HKEY key = nullptr;
  code = RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                         &key, nullptr);
  return code == ERROR_SUCCESS ? key : nullptr;
}

}  // namespace

CScratchRoots::CScratchRoots() noexcept
    : m_roots{{L"HKCR", HKEY_CLASSES_ROOT, nullptr},     {L"HKCU", HKEY_CURRENT_USER, nullptr},
              {L"HKLM", HKEY_LOCAL_MACHINE, nullptr},    {L"HKU", HKEY_USERS, nullptr},
              {L"HKPD", HKEY_PERFORMANCE_DATA, nullptr}, {L"HKDD", HKEY_DYN_DATA, nullptr},
              {L"HKCC", HKEY_CURRENT_CONFIG, nullptr}} {}

CScratchRoots::~CScratchRoots() { Release(); }

HRESULT CScratchRoots::Create() noexcept {
  Release();
  try {
    m_path = std::wstring(kScratchParent) + L"\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(GetTickCount64());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  LONG code = ERROR_SUCCESS;
  RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());  // a leftover of an earlier process
  {
    CNamedMutexTurn turn(kScratchParentMutex);
    m_base = CreateKey(HKEY_CURRENT_USER, m_path.c_str(), code);
  }
  if (!m_base) {
    Release();
    return HRESULT_FROM_WIN32(code);
  }
  for (ScratchRoot& root : m_roots) {
    root.scratch = CreateKey(m_base, root.name, code);
    if (!root.scratch) {
      Release();
      return HRESULT_FROM_WIN32(code);
    }
  }
  // Only now: while a root is redirected, paths below it lead into the scratch.
  for (ScratchRoot& root : m_roots) {
    code = RegOverridePredefKey(root.predefined, root.scratch);
    if (code != ERROR_SUCCESS && !HoldsNoStoredKeys(root.predefined)) {
      Release();
      return HRESULT_FROM_WIN32(code);
    }
  }
  return S_OK;
}

void CScratchRoots::Release() noexcept {
  for (ScratchRoot& root : m_roots) RegOverridePredefKey(root.predefined, nullptr);
  for (ScratchRoot& root : m_roots) {
    if (root.scratch) RegCloseKey(root.scratch);
    root.scratch = nullptr;
  }
  if (m_base) {
    RegCloseKey(m_base);
    m_base = nullptr;
    RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, m_path.c_str());
    CNamedMutexTurn turn(kScratchParentMutex);
    RegDeleteKeyW(HKEY_CURRENT_USER, kScratchParent);  // only when no other run uses it
  }
}

bool HasScratchRootsOf(DWORD processId) {
  HKEY parent = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kScratchParent, 0, KEY_READ, &parent) != ERROR_SUCCESS) {
    return false;
  }
  const std::wstring prefix = std::to_wstring(processId) + L"-";
  bool isLeft = false;
  for (DWORD index = 0; !isLeft; ++index) {
    wchar_t name[256];
    DWORD units = 256;
    if (RegEnumKeyExW(parent, index, name, &units, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    isLeft = std::wstring(name, units).compare(0, prefix.size(), prefix) == 0;
  }
  RegCloseKey(parent);
  return isLeft;
}
