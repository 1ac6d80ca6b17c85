#include "RedirectedRegistry.h"

#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "base/ResultMacros.h"
#include "tools/common/ChildProcess.h"
#include "tools/common/RootKeys.h"

namespace {

// Runs of regscript make their keys below the parent and delete it once it is
// empty in turns; without the mutex a run goes on without turns.
constexpr ScratchParent kScratchParent = {L"Software\\BrevonRegscript",
                                          L"BrevonRegscriptScratchParent"};

}  // namespace

CRedirectedRegistry::CRedirectedRegistry() noexcept : m_base(kScratchParent), m_roots{} {
  for (size_t index = 0; index < kRootCount; ++index) {
    m_roots[index].name = RootKeyShortName(index);
    m_roots[index].predefined = RootKeyAt(index);
  }
}

CRedirectedRegistry::~CRedirectedRegistry() { Release(); }

HRESULT CRedirectedRegistry::Create() noexcept {
  Release();
  LONG code = ERROR_SUCCESS;
  try {
    code = m_base.Create();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Every scratch key exists before the first root (HKEY_CURRENT_USER among
  // them) is redirected: while a root is redirected, paths below it lead into
  // the scratch.
  for (Root& root : m_roots) {
    if (code == ERROR_SUCCESS) {
      code = RegCreateKeyExW(m_base.get(), root.name, 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, root.scratch.put(), nullptr);
    }
  }
  for (Root& root : m_roots) {
    if (code != ERROR_SUCCESS) break;
    code = root.redirection.Redirect(root.predefined, root.scratch.get());
    if (!HoldsStoredKeys(root.predefined)) code = ERROR_SUCCESS;
  }
  if (code != ERROR_SUCCESS) {
    Release();
    return HresultFromWin32(code);
  }
  return S_OK;
}

void CRedirectedRegistry::Keep() noexcept {
  for (Root& root : m_roots) root.redirection.Keep();
  for (Root& root : m_roots) root.scratch.reset();
  m_base.Keep();
}

void CRedirectedRegistry::Release() noexcept {
  for (Root& root : m_roots) root.redirection.Restore();
  for (Root& root : m_roots) root.scratch.reset();
  m_base.Delete();
}

namespace {

// The names of the keys below the scratch parent.
std::vector<std::wstring> ScratchKeyNames() {
  std::vector<std::wstring> names;
  CUniqueKey parent;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kScratchParent.path, 0, KEY_READ, parent.put()) !=
      ERROR_SUCCESS)
    return names;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD units = 256;
    if (RegEnumKeyExW(parent.get(), index, name, &units, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    names.emplace_back(name, units);
  }
  return names;
}

// The process id a scratch key's name starts with ("PID-TICKS-..."); 0 for a
// name of another form, which is left alone.
DWORD ProcessIdOf(const std::wstring& name) {
  const size_t dash = name.find(L'-');
  if (dash == 0 || dash == std::wstring::npos || dash > 10) return 0;
  if (name.find_first_not_of(L"0123456789") != dash) return 0;
  return static_cast<DWORD>(std::wcstoul(name.c_str(), nullptr, 10));
}

void DeleteScratchKey(const std::wstring& name) {
  const std::wstring path = std::wstring(kScratchParent.path) + L"\\" + name;
  RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
}

}  // namespace

void RemoveScratchKeysOf(DWORD processId) {
  // The process has ended; one that runs with its id now is another, which
  // got the id again (Wine hands ids out again at once) and whose keys these
  // may be: they stay, for a later capture to remove once it has ended too.
  if (processId == 0 || IsProcessRunning(processId)) return;
  for (const std::wstring& name : ScratchKeyNames()) {
    if (ProcessIdOf(name) == processId) DeleteScratchKey(name);
  }
  DeleteScratchParentIfEmpty(kScratchParent);
}

void RemoveStaleScratchKeys() {
  for (const std::wstring& name : ScratchKeyNames()) {
    const DWORD processId = ProcessIdOf(name);
    if (processId != 0 && processId != GetCurrentProcessId() && !IsProcessRunning(processId))
      DeleteScratchKey(name);
  }
  DeleteScratchParentIfEmpty(kScratchParent);
}

bool HasScratchKeysOf(DWORD processId) {
  CUniqueKey parent;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kScratchParent.path, 0, KEY_READ, parent.put()) !=
      ERROR_SUCCESS) {
    return false;
  }
  const std::wstring prefix = std::to_wstring(processId) + L"-";
  bool isLeft = false;
  for (DWORD index = 0; !isLeft; ++index) {
    wchar_t name[256];
    DWORD units = 256;
    if (RegEnumKeyExW(parent.get(), index, name, &units, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    isLeft = std::wstring(name, units).compare(0, prefix.size(), prefix) == 0;
  }
  return isLeft;
}
