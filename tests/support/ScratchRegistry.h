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

// HKEY_CURRENT_USER\Software\BrevonTests holds the scratch keys of every test
// process, and goes when the last one is deleted. Making a key below it and
// deleting it take turns between the processes of the prefix: otherwise one
// could delete the parent between another's making it and making its own key
// below it (ERROR_KEY_DELETED).
// Creates path (below HKEY_CURRENT_USER, a key below the parent) and its parents.
LONG CreateScratchKey(const std::wstring& path, HKEY* key);
// Deletes the parent when no scratch key is left below it.
void DeleteScratchParentIfEmpty();

// True when the key (a path below root) exists.
bool RegistryKeyExists(HKEY root, const std::wstring& path);
// The REG_SZ value (null name: the default value) of root\path, or nothing.
bool ReadRegistryString(HKEY root, const std::wstring& path, const wchar_t* name,
                        std::wstring& value);
