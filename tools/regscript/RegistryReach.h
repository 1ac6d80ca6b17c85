#pragma once
// The part of a registry that unregistering a script can reach, read so that
// the unregistration can be tried on a copy of it in a scratch registry.
#include <windows.h>

#include <string>
#include <vector>

#include "tools/common/RegistryTree.h"

// A key that could not be opened for reading, by its path below the root.
struct UnreadKey {
  std::wstring path;
  HRESULT result;
  bool isNamed;  // a key of the script's own tree, not one beside them
};

// What unregistering a script can reach below root, read only: each key of
// named (the tree the script registers into an empty registry) that root
// holds, with its values, and beside them the other subkeys of those keys.
// Unregistering deletes only keys without subkeys, and only keys the script
// names (a Delete entry names one outside named): each key beside without
// subkeys is there with its values; of those with subkeys, which it never
// deletes, one stands for all, with its first subkey, empty. A key that cannot be opened is there
// empty, and listed in unread.
RegistryNode ReadReachedTree(HKEY root, const RegistryNode& named, std::vector<UnreadKey>& unread);

// Writes the values and subkeys of tree into key. The HRESULT of the first
// registry call that fails; what was written before it stays.
HRESULT WriteRegistryTree(HKEY key, const RegistryNode& tree);
