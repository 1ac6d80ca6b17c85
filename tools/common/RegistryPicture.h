#pragma once
// Text pictures of registry trees, one sorted line a key or value, for
// comparing a tree with what a test or the script model expects.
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

// Every key path below root, parents before children, siblings by name; keys named
// skippedName, when given, are left out with all they hold.
std::vector<std::wstring> ListRegistryKeys(HKEY root, const wchar_t* skippedName = nullptr);

// Narrow and wide forms of ASCII text; Narrow writes any other unit as \uXXXX
// (and NUL as \0), as the pictures do.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
