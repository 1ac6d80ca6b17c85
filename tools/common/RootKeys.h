#pragma once
// The predefined root keys as the tools walk and name them: the engine's own
// table of root key names (kRootKeyNames), in the engine's order, so that a
// tool says HKCR where a script does.
#include <windows.h>

#include <cstddef>

#include "registrar/ScriptParser.h"

// Index: 0 to kRootKeyCount - 1, the engine's order (HKCR, HKCU, HKLM, HKU,
// HKPD, HKDD, HKCC).
inline HKEY RootKeyAt(size_t index) noexcept { return kRootKeyNames[index].root; }
// HKCR, ...
inline LPCWSTR RootKeyShortName(size_t index) noexcept { return kRootKeyNames[index].shortName; }
// HKEY_CLASSES_ROOT, ...
inline LPCWSTR RootKeyLongName(size_t index) noexcept { return kRootKeyNames[index].longName; }

// The index of a predefined root key; kRootKeyCount for any other key.
inline size_t FindRootKey(HKEY root) noexcept {
  size_t index = 0;
  while (index < kRootKeyCount && RootKeyAt(index) != root) ++index;
  return index;
}

// The short name (HKCR) and the long name (HKEY_CLASSES_ROOT) of a
// predefined root key; null for any other key.
inline LPCWSTR ShortNameOf(HKEY root) noexcept {
  const size_t index = FindRootKey(root);
  return index < kRootKeyCount ? RootKeyShortName(index) : nullptr;
}
inline LPCWSTR LongNameOf(HKEY root) noexcept {
  const size_t index = FindRootKey(root);
  return index < kRootKeyCount ? RootKeyLongName(index) : nullptr;
}

// Whether the registry keeps keys of its own below the root: not below
// HKEY_PERFORMANCE_DATA and HKEY_DYN_DATA, where every write fails.
inline bool HoldsStoredKeys(HKEY root) noexcept {
  return root != HKEY_PERFORMANCE_DATA && root != HKEY_DYN_DATA;
}
