/*
 * Works out what was lost between two states of a registry tree and writes trees in the script's
 * notation. RemovedPart compares the states, and PrintRegistryTree prints a tree through PrintKey
 * and PrintContents, which call each other down the levels. PrintUnnamedValues lists values that
 * go along with whole keys though a second tree does not name them. The stays flag links these
 * steps: a key that has it remains and is printed with NoRemove, while one without it goes with
 * all it holds.
 */
#include "ScriptTreeText.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kIndentUnits = 2;

const RegistryValue* FindValue(const std::vector<RegistryValue>& values, const std::wstring& name) {
  for (const RegistryValue& value : values) {
    if (IsSameName(value.name, name)) return &value;
  }
  return nullptr;
}

const RegistryNode* FindChild(const std::vector<RegistryNode>& children, const std::wstring& name) {
  for (const RegistryNode& child : children) {
    if (IsSameName(child.name, name)) return &child;
  }
  return nullptr;
}

// Compares the raw bytes, so two strings that differ only in a trailing NUL count as different.
bool IsSameValue(const RegistryValue& left, const RegistryValue& right) {
  return left.type == right.type && left.data == right.data;
}

bool IsBlank(wchar_t unit) {
  return unit == L'\t' || unit == L'\n' || unit == L'\r' || unit == L' ';
}

// An apostrophe inside the text is doubled: it's becomes 'it''s'.
std::wstring Quote(const std::wstring& text) {
  std::wstring quoted = L"'";
  for (wchar_t unit : text) {
    quoted += unit;
    if (unit == L'\'') quoted += L'\'';
  }
  return quoted + L"'";
}

// A name as a script writes it: plain when the script reads it back as that
// name, else quoted.
std::wstring ShowName(const std::wstring& name) {
  // A leading }, = or apostrophe forces quotes, but an opening brace does so only when it is the
  // whole name: {x} stays plain, }x is quoted.
  bool isPlain =
      !name.empty() && name != L"{" && name[0] != L'}' && name[0] != L'=' && name[0] != L'\'';
  for (const wchar_t* keyword : {L"ForceRemove", L"NoRemove", L"Delete", L"Val"}) {
    if (IsSameName(name, keyword)) isPlain = false;
  }
  for (wchar_t unit : name) {
    if (IsBlank(unit)) isPlain = false;
  }
  return isPlain ? name : Quote(name);
}

// Two lower-case digits for each byte, leading zero included, so the bytes 10 and 255 give 0aff
// and the digit count is always even.
std::wstring Hex(const std::vector<BYTE>& data) {
  std::wstring text;
  for (BYTE byte : data) {
    wchar_t pair[3];
    std::swprintf(pair, 3, L"%02x", byte);
    text += pair;
  }
  return text;
}

// The units of a string value up to its first NUL (or its end).
std::wstring StringUnits(const std::vector<BYTE>& data) {
  const auto* units = reinterpret_cast<const wchar_t*>(data.data());
  // Stored data need not end in a NUL, so the length bounds the search; an odd last byte is
  // dropped by the division.
  const size_t count = data.size() / sizeof(wchar_t);
  size_t length = 0;
  while (length < count && units[length] != L'\0') ++length;
  return std::wstring(units, length);
}

// The strings of a list joined with \0, as the script's M text holds them.
std::wstring StringListText(const std::vector<BYTE>& data) {
  const auto* units = reinterpret_cast<const wchar_t*>(data.data());
  const size_t count = data.size() / sizeof(wchar_t);
  std::wstring text;
  size_t index = 0;
  // An empty string ends the list: the units a, NUL, b, NUL, NUL give a\0b, and anything behind
  // the second NUL in a row is ignored.
  while (index < count && units[index] != L'\0') {
    if (!text.empty()) text += L"\\0";
    while (index < count && units[index] != L'\0') text += units[index++];
    ++index;
  }
  return text;
}

void PrintKey(const RegistryNode& node, int depth, std::wstring& out);

// The values of node from value on, then its subkeys, at depth.
void PrintContents(const RegistryNode& node, std::vector<RegistryValue>::const_iterator value,
                   int depth, std::wstring& out) {
  const std::wstring indent(static_cast<size_t>(depth * kIndentUnits), L' ');
  for (; value != node.values.end(); ++value) {
    out += indent + L"val " + (value->name.empty() ? L"''" : ShowName(value->name)) + L" = " +
           DescribeScriptValue(*value) + L"\n";
  }
  for (const RegistryNode& child : node.children) PrintKey(child, depth, out);
}

// A key on one line with its default value, its contents below it.
void PrintKey(const RegistryNode& node, int depth, std::wstring& out) {
  out += std::wstring(static_cast<size_t>(depth * kIndentUnits), L' ');
  out += (node.stays ? L"NoRemove " : L"") + ShowName(node.name);
  auto value = node.values.begin();
  // The default value goes on the key's own line only when it comes first in the list. Stepping
  // past it keeps PrintContents from printing it a second time.
  if (value != node.values.end() && value->name.empty()) {
    out += L" = " + DescribeScriptValue(*value);
    ++value;
  }
  out += L"\n";
  PrintContents(node, value, depth + 1, out);
}

// Below a key that goes whole everything goes (named: its place in the
// script's tree, null where the script names no such key).
void AppendUnnamedValues(const std::wstring& path, const RegistryNode& removed,
                         const RegistryNode* named, std::wstring& out) {
  // A key that stays adds no line of its own, but the walk still goes below it, where keys may go
  // whole.
  if (!removed.stays) {
    std::wstring names;
    for (const RegistryValue& value : removed.values) {
      // Once the script's tree lacks a key, named is null for it and for all keys below, so each
      // of their values is listed.
      if (named && FindValue(named->values, value.name)) continue;
      names += (names.empty() ? L"val " : L", val ") +
               (value.name.empty() ? L"''" : ShowName(value.name));
    }
    if (!names.empty()) out += L"  " + path + L": " + names + L"\n";
  }
  for (const RegistryNode& child : removed.children) {
    AppendUnnamedValues(path + L"\\" + child.name, child,
                        named ? FindChild(named->children, child.name) : nullptr, out);
  }
}

}  // namespace

RegistryNode RemovedPart(const RegistryNode& before, const RegistryNode& after) {
  RegistryNode removed;
  removed.name = before.name;
  removed.stays = true;
  for (const RegistryValue& value : before.values) {
    const RegistryValue* left = FindValue(after.values, value.name);
    // A value whose type or data changed counts as removed too, and it is listed with the data it
    // had before. Values and keys found only in after are ignored.
    if (!left || !IsSameValue(*left, value)) removed.values.push_back(value);
  }
  for (const RegistryNode& child : before.children) {
    const RegistryNode* left = FindChild(after.children, child.name);
    if (!left) {
      // The key is gone altogether, so its whole subtree is copied as it was, with no further
      // comparing.
      removed.children.push_back(child);
      continue;
    }
    RegistryNode part = RemovedPart(child, *left);
    // Keeps surviving keys that lost nothing out of the result. If A had x=1 and y=2 and now has
    // x=1 and y=3, A is kept as a key that stays, holding only y=2.
    if (!part.IsEmpty()) removed.children.push_back(std::move(part));
  }
  return removed;
}

std::wstring PrintRegistryTree(const std::wstring& rootName, const RegistryNode& root) {
  std::wstring out = rootName + L"\n";
  // The root's line carries no value, so its default value appears below as an entry with the name
  // ''.
  PrintContents(root, root.values.begin(), 1, out);
  return out;
}

std::wstring PrintUnnamedValues(const std::wstring& rootName, const RegistryNode& removed,
                                const RegistryNode& named) {
  std::wstring out;
  // Starts at the children: values directly in the root are not listed.
  for (const RegistryNode& child : removed.children) {
    AppendUnnamedValues(rootName + L"\\" + child.name, child, FindChild(named.children, child.name),
                        out);
  }
  return out;
}

std::wstring DescribeScriptValue(const RegistryValue& value) {
  switch (value.type) {
    case REG_SZ:
      return L"s " + Quote(StringUnits(value.data));
    case REG_MULTI_SZ:
      return L"m " + Quote(StringListText(value.data));
    case REG_DWORD:
      // A number of any other size has no D form and falls through to the general one: the two
      // bytes 01 00 give (type 4) 0100.
      if (value.data.size() == sizeof(DWORD)) {
        DWORD number = 0;
        // Copied byte by byte, as the vector's bytes need not be aligned for a DWORD; 2a 00 00 00
        // gives d 42.
        std::copy(value.data.begin(), value.data.end(), reinterpret_cast<BYTE*>(&number));
        return L"d " + std::to_wstring(number);
      }
      break;
    case REG_BINARY:
      // Without the quotes an empty value would leave nothing behind the type letter.
      return value.data.empty() ? L"b ''" : L"b " + Hex(value.data);
    default:
      break;
  }
  return L"(type " + std::to_wstring(value.type) + L") " + Hex(value.data);
}
