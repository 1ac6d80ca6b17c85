#pragma once
// Registry trees for the tests: their text pictures (tools/common/RegistryPicture.h),
// seeding a tree from one, and chains of keys as deep as the registry allows.
#include <windows.h>

#include <string>
#include <vector>

#include "tools/common/RegistryPicture.h"

// Creates the keys and values of lines in the picture's format (S, D and B values).
void SeedRegistryTree(HKEY root, const std::vector<std::string>& lines);

// Creates the chain of keys X\K1\K2\...\Kdepth below root, one key at a
// time (deeper than a path could name). False when a key cannot be made.
bool CreateKeyChain(HKEY root, int depth);

// The depth of the longest chain X\K1\...\Kdepth that Windows allows below
// the key at scratchPath (a path below HKEY_CURRENT_USER): its last key on
// the 512th level, counted from \REGISTRY itself (\REGISTRY, USER and the
// user's key are the first three), which is the deepest however it is counted.
int DeepestChainWindowsAllows(const std::wstring& scratchPath);
