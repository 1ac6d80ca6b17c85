#pragma once
// Scratch registry keys for the tests, tools and benchmarks: a key of one run
// below HKEY_CURRENT_USER\PARENT, and predefined roots of this process pointed
// at such keys, so that nothing reaches the real roots.
#include <windows.h>

#include <string>
#include <utility>

#include "base/UniqueHandle.h"
#include "tools/common/NamedMutexTurn.h"

// Names a parent below HKEY_CURRENT_USER that the runs of one program share,
// and the mutex with which they take turns making their keys below it and
// deleting it once it is empty, so that no run deletes the parent between
// another's making it and making its own key below it (ERROR_KEY_DELETED).
struct ScratchParent {
  LPCWSTR path;
  LPCWSTR mutexName;
};

// The parent of the scratch keys of every test process and of the script
// fuzzer's workers, below HKEY_CURRENT_USER; it goes when the last of them is
// deleted.
inline constexpr ScratchParent kTestsScratchParent = {L"Software\\BrevonTests",
                                                      L"BrevonTestsScratchParent"};

// Deletes the parent when no run's key is left below it.
inline void DeleteScratchParentIfEmpty(ScratchParent parent) noexcept {
  CNamedMutexTurn turn(parent.mutexName);
  RegDeleteKeyW(HKEY_CURRENT_USER, parent.path);  // fails while a key is below it
}

// A key of this run below a scratch parent, deleted with its tree (and the
// parent, when no other run's key is left below it) when the object goes.
class CScratchKey {
 public:
  explicit CScratchKey(ScratchParent parent) noexcept : m_parent(parent) {}
  ~CScratchKey() { Delete(); }
  CScratchKey(const CScratchKey&) = delete;
  CScratchKey& operator=(const CScratchKey&) = delete;

  // Makes PARENT\name afresh (a leftover of the same name is deleted first);
  // an empty name picks one no other run or object uses. The Win32 code; on
  // failure nothing is held. Throws std::bad_alloc.
  LONG Create(const std::wstring& name = std::wstring()) {
    Delete();
    m_path = std::wstring(m_parent.path) + L"\\" +
             (name.empty() ? std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(GetTickCount64()) + L"-" +
                                 std::to_wstring(reinterpret_cast<UINT_PTR>(this) & 0xFFFFFF)
                           : name);
    RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
    CNamedMutexTurn turn(m_parent.mutexName);
    return RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, m_key.put(), nullptr);
  }

  // Closes and deletes the key with its tree, then the parent if it is empty.
  void Delete() noexcept {
    if (m_path.empty()) return;
    m_key.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, m_path.c_str());
    m_path.clear();
    DeleteScratchParentIfEmpty(m_parent);
  }

  // Leaves the key where it is, for whoever cleans up after this process.
  void Keep() noexcept {
    m_key.reset();
    m_path.clear();
  }

  HKEY get() const noexcept { return m_key.get(); }
  // Below HKEY_CURRENT_USER; empty until Create.
  const std::wstring& path() const noexcept { return m_path; }

 private:
  ScratchParent m_parent;
  CUniqueKey m_key;
  std::wstring m_path;
};

// Points a predefined root key of this process at another key for the life of
// the object (or until Restore). Move-only.
class CRootRedirection {
 public:
  CRootRedirection() noexcept = default;
  ~CRootRedirection() { Restore(); }
  CRootRedirection(CRootRedirection&& other) noexcept
      : m_root(std::exchange(other.m_root, nullptr)) {}
  CRootRedirection& operator=(CRootRedirection&& other) noexcept {
    if (this != &other) {
      Restore();
      m_root = std::exchange(other.m_root, nullptr);
    }
    return *this;
  }

  // Redirects root to key (a root already redirected by this object is
  // pointed at the new key). The Win32 code; on failure nothing is redirected.
  LONG Redirect(HKEY root, HKEY key) noexcept {
    if (m_root && m_root != root) Restore();
    const LONG code = RegOverridePredefKey(root, key);
    m_root = code == ERROR_SUCCESS ? root : nullptr;
    return code;
  }
  // Gives the root back its own key.
  void Restore() noexcept {
    if (m_root) RegOverridePredefKey(std::exchange(m_root, nullptr), nullptr);
  }

  // Leaves the root redirected for the rest of the process.
  void Keep() noexcept { m_root = nullptr; }

  HKEY root() const noexcept { return m_root; }

 private:
  HKEY m_root = nullptr;
};

// One predefined root pointed at a fresh scratch key for the life of the object.
class CScratchRoot {
 public:
  CScratchRoot(HKEY root, ScratchParent parent) noexcept : m_root(root), m_key(parent) {}
  CScratchRoot(const CScratchRoot&) = delete;
  CScratchRoot& operator=(const CScratchRoot&) = delete;

  // Makes the scratch key and redirects the root to it. The Win32 code of the
  // step that failed; on failure the root is its own. Throws std::bad_alloc.
  LONG Create() {
    LONG code = m_key.Create();
    if (code == ERROR_SUCCESS) code = m_redirection.Redirect(m_root, m_key.get());
    if (code != ERROR_SUCCESS) m_key.Delete();
    return code;
  }

  HKEY key() const noexcept { return m_key.get(); }
  const std::wstring& path() const noexcept { return m_key.path(); }

 private:
  HKEY m_root;
  CScratchKey m_key;  // declared before the redirection, so it goes after it
  CRootRedirection m_redirection;
};
