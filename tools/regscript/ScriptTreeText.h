#pragma once
// Registry trees printed in the words of the script language, for showing
// what a script registers or removes.
#include <string>

#include "tools/common/RegistryTree.h"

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

// The keys that a removal (as RemovedPart gives it) deletes whole while they
// hold values that named (the tree the script registers) does not give them,
// one line each, below rootName:
//   HKCU\Software\Key: val Other, val ''
// Empty when there are none.
std::wstring PrintUnnamedValues(const std::wstring& rootName, const RegistryNode& removed,
                                const RegistryNode& named);

// The value as a script writes it: s 'text', d 5, b 0aff, m 'a\0b'; a type
// that scripts cannot write as (type N) and its bytes in hexadecimal.
std::wstring DescribeScriptValue(const RegistryValue& value);
