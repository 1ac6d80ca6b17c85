#pragma once
#include <windows.h>

#include <string>

// Redirects a predefined root key (HKEY_CLASSES_ROOT by default) of this
// process to a fresh key under HKEY_CURRENT_USER\Software\BrevonTests, and
// deletes that key and restores the root when it goes, also after a failure.
class ScratchRegistryRoot {
 public:
  explicit ScratchRegistryRoot(HKEY root = HKEY_CLASSES_ROOT);
  ~ScratchRegistryRoot();
  ScratchRegistryRoot(const ScratchRegistryRoot&) = delete;
  ScratchRegistryRoot& operator=(const ScratchRegistryRoot&) = delete;

  HKEY key() const { return m_key; }
  // The scratch key's path below HKEY_CURRENT_USER.
  const std::wstring& path() const { return m_path; }

 private:
  HKEY m_root;
  HKEY m_key = nullptr;
  std::wstring m_path;
};

// True when the key (a path below root) exists.
bool RegistryKeyExists(HKEY root, const std::wstring& path);
// The REG_SZ value (null name: the default value) of root\path, or nothing.
bool ReadRegistryString(HKEY root, const std::wstring& path, const wchar_t* name,
                        std::wstring& value);
