#pragma once
// Registry trees read into memory and printed as indented text, for showing
// what a script registers or removes.
#include <windows.h>

#include <string>
#include <vector>

struct RegistryValue {
  std::wstring name;  // empty: the key's default value
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct RegistryNode {
  std::wstring name;
  std::vector<RegistryValue> values;   // the default value first, then by name
  std::vector<RegistryNode> children;  // by name, in any letter case
  bool stays = false;                  // in a removal: the key itself stays, only its contents go

  bool IsEmpty() const { return values.empty() && children.empty(); }
};

// Every value and subkey below key; a subkey that cannot be opened is shown
// without its contents.
RegistryNode ReadRegistryTree(HKEY key);

// What is in before and not in after: the keys that went with all their
// contents, and the values that went from keys that stay (marked stays).
RegistryNode RemovedPart(const RegistryNode& before, const RegistryNode& after);

// The tree below a root as indented lines in the words of the script language:
//   HKCR
//     Key = s 'default value'
//       val Name = d 5
//       Subkey
// Keys that stay in a removal are marked NoRemove. Each line ends in '\n'.
std::wstring PrintRegistryTree(const std::wstring& rootName, const RegistryNode& root);

// The value as a script writes it: s 'text', d 5, b 0aff, m 'a\0b'; a type
// that scripts cannot write as (type N) and its bytes in hexadecimal.
std::wstring DescribeRegistryValue(const RegistryValue& value);
