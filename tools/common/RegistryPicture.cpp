/*
 * Turns registry trees into text. DescribeRegistryTree and ListRegistryKeys both read the whole
 * tree into memory first and then walk it recursively, building each child's path from its
 * parent's and passing over a skipped key before going into it. The first sorts its lines at the
 * end, while the second returns its paths in the order of the walk.
 */
#include "tools/common/RegistryPicture.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string DescribeUnits(const wchar_t* units, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    const wchar_t unit = units[i];
    if (unit == L'\0') {
      text += "\\0";
    } else if (unit < 0x80) {
      text += static_cast<char>(unit);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(unit));
      text += escaped;
    }
  }
  return text;
}

std::string DescribeBytes(const BYTE* bytes, DWORD count) {
  std::string text;
  for (DWORD i = 0; i < count; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

}  // namespace

std::string DescribeValueText(DWORD type, const BYTE* data, DWORD size) {
  const auto* units = reinterpret_cast<const wchar_t*>(data);
  switch (type) {
    case REG_SZ: {
      size_t count = size / sizeof(wchar_t);
      // One closing NUL is dropped, so text stored with or without it looks the same: six bytes
      // holding "ab" and a NUL count as 3 units, then 2, and give "S:ab". Further NULs show as \0.
      if (count > 0 && units[count - 1] == L'\0') --count;
      return "S:" + DescribeUnits(units, count);
    }
    case REG_DWORD:
      // A REG_DWORD of another size falls through to the general form: the two bytes 01 00 give
      // "T4:0100".
      if (size == 4) return "D:" + std::to_string(*reinterpret_cast<const DWORD*>(data));
      break;
    case REG_BINARY:
      return "B:" + DescribeBytes(data, size);
    case REG_MULTI_SZ:
      // No NUL is dropped here, so the ends of the strings stay visible: "a" and "b" give
      // "M:a\0b\0\0".
      return "M:" + DescribeUnits(units, size / sizeof(wchar_t));
    default:
      break;
  }
  return "T" + std::to_string(type) + ":" + DescribeBytes(data, size);
}

namespace {

bool IsSkipped(const std::wstring& name, const wchar_t* skippedName) {
  return skippedName && CompareStringOrdinal(name.c_str(), -1, skippedName, -1, TRUE) == CSTR_EQUAL;
}

void DescribeNode(const RegistryNode& node, const std::string& path, const wchar_t* skippedName,
                  std::vector<std::string>& lines) {
  for (const RegistryValue& value : node.values) {
    const std::string valueName = value.name.empty() ? "@" : Narrow(value.name);
    lines.push_back(
        path + "|" + valueName + "=" +
        DescribeValueText(value.type, value.data.data(), static_cast<DWORD>(value.data.size())));
  }
  for (const RegistryNode& child : node.children) {
    if (IsSkipped(child.name, skippedName)) continue;
    const std::string childPath = (path.empty() ? "" : path + "\\") + Narrow(child.name);
    // The key gets a line of its own, so a key without values or subkeys still shows in the
    // picture.
    lines.push_back(childPath);
    DescribeNode(child, childPath, skippedName, lines);
  }
}

void ListNodeKeys(const RegistryNode& node, const std::wstring& path, const wchar_t* skippedName,
                  std::vector<std::wstring>& paths) {
  for (const RegistryNode& child : node.children) {
    if (IsSkipped(child.name, skippedName)) continue;
    const std::wstring childPath = (path.empty() ? L"" : path + L"\\") + child.name;
    // Pushed before the recursion, which is what puts parents ahead of their children; nothing
    // sorts this list later.
    paths.push_back(childPath);
    ListNodeKeys(child, childPath, skippedName, paths);
  }
}

}  // namespace

// Each char becomes one unit without any decoding, so an escape that Narrow wrote is not turned
// back.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string Narrow(const std::wstring& text) { return DescribeUnits(text.data(), text.size()); }

std::string DescribeRegistryTree(HKEY root, const wchar_t* skippedName) {
  std::vector<std::string> lines;
  DescribeNode(ReadRegistryTree(root), "", skippedName, lines);
  // Whole lines are compared, and a backslash sorts before "|": the key line "A\B" comes ahead of
  // the value line "A|v=D:7".
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::vector<std::wstring> ListRegistryKeys(HKEY root, const wchar_t* skippedName) {
  std::vector<std::wstring> paths;
  ListNodeKeys(ReadRegistryTree(root), L"", skippedName, paths);
  return paths;
}
