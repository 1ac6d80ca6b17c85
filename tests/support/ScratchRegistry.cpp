/*
 * Sets up a scratch key in place of a root key, and offers small read-only checks on registry keys
 * and strings.
 */
#include "support/ScratchRegistry.h"

#include <gtest/gtest.h>

#include "base/UniqueHandle.h"

ScratchRegistryRoot::ScratchRegistryRoot(HKEY root) : m_scratch(root, kTestsScratchParent) {
  EXPECT_EQ(m_scratch.Create(), ERROR_SUCCESS) << "cannot point the root key at a scratch key";
}

bool RegistryKeyExists(HKEY root, const std::wstring& path) {
  CUniqueKey key;
  return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

bool ReadRegistryString(HKEY root, const std::wstring& path, const wchar_t* name,
                        std::wstring& value) {
  wchar_t buffer[2048];
  DWORD size = sizeof(buffer);
  DWORD type = 0;
  // RRF_NOEXPAND keeps REG_EXPAND_SZ from being expanded, and the type check then refuses it.
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, buffer, &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return false;
  }
  // The size counts the terminator: ab is 6 bytes, so 3 - 1 = 2 units are kept.
  value.assign(buffer, size / sizeof(wchar_t) ? size / sizeof(wchar_t) - 1 : 0);
  return true;
}
