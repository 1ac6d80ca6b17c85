#pragma once
// Text pictures of registry trees, for comparing a tree with what a test
// expects and for seeding one.
#include <windows.h>

#include <string>
#include <vector>

#include "tools/common/RegistryTree.h"

// Describes every key and value below root, one sorted line each:
//   A\B                 a key (path below root)
//   A\B|name=S:text     a value; "@" names the default value, "|" alone with
//                       a name is a value of root itself ("|v=S:x")
// Values: S:text, D:decimal, B:hex bytes, M:units with each NUL as \0, and
// T<type>:hex for any other type. Lines are joined with '\n' (each ends in one).
// Keys named skippedName (in any case), when given, are left out with all
// they hold.
std::string DescribeRegistryTree(HKEY root, const wchar_t* skippedName = nullptr);

// One value's part of a line in the format above: "S:text", "D:7" and so on.
std::string DescribeValueText(DWORD type, const BYTE* data, DWORD size);

// Creates the keys and values of lines in the format above (S, D and B values).
void SeedRegistryTree(HKEY root, const std::vector<std::string>& lines);

// Creates the chain of keys X\K1\K2\...\Kdepth below root, one key at a
// time (deeper than a path could name). False when a key cannot be made.
bool CreateKeyChain(HKEY root, int depth);

// The depth of the longest chain X\K1\...\Kdepth that Windows allows below
// the key at scratchPath (a path below HKEY_CURRENT_USER): its last key on
// the 512th level, counted from \REGISTRY itself (\REGISTRY, USER and the
// user's key are the first three), which is the deepest however it is counted.
int DeepestChainWindowsAllows(const std::wstring& scratchPath);

// Every key path below root, parents before children, siblings by name; keys named
// skippedName, when given, are left out with all they hold.
std::vector<std::wstring> ListRegistryKeys(HKEY root, const wchar_t* skippedName = nullptr);

// Narrow and wide forms of ASCII text.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
