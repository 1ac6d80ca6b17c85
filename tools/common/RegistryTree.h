#pragma once
// Registry trees read into memory: the one reader of whole trees for the
// tools and the tests, which print, compare and write them back.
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

// Every value and subkey below key, of any name length the registry holds; a
// subkey that cannot be opened is there without its contents.
RegistryNode ReadRegistryTree(HKEY key);

// The values of key alone, and the names of its subkeys, each in the order
// ReadRegistryTree gives them.
std::vector<RegistryValue> ReadRegistryValues(HKEY key);
std::vector<std::wstring> ReadSubkeyNames(HKEY key);

// The registry's order and sameness of names: letter case aside.
bool IsBefore(const std::wstring& left, const std::wstring& right);
bool IsSameName(const std::wstring& left, const std::wstring& right);

// The same keys and values, names in any letter case, types and bytes exact.
bool IsSameTree(const RegistryNode& left, const RegistryNode& right);
