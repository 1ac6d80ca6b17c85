#pragma once
#include <windows.h>

#include <string>

#include "tools/common/ScratchKey.h"

// Redirects a predefined root key (HKEY_CLASSES_ROOT by default) of this
// process to a fresh key below kTestsScratchParent, and deletes that key and
// restores the root when it goes, also after a failure.
class ScratchRegistryRoot {
 public:
  explicit ScratchRegistryRoot(HKEY root = HKEY_CLASSES_ROOT);
  ScratchRegistryRoot(const ScratchRegistryRoot&) = delete;
  ScratchRegistryRoot& operator=(const ScratchRegistryRoot&) = delete;

  HKEY key() const { return m_scratch.key(); }
  // The scratch key's path below HKEY_CURRENT_USER.
  const std::wstring& path() const { return m_scratch.path(); }

 private:
  CScratchRoot m_scratch;
};

// True when the key (a path below root) exists.
bool RegistryKeyExists(HKEY root, const std::wstring& path);
// The REG_SZ value (null name: the default value) of root\path, or nothing.
bool ReadRegistryString(HKEY root, const std::wstring& path, const wchar_t* name,
                        std::wstring& value);
