/*
 * Reads registry keys into sorted trees in memory and compares such trees. ReadRegistryTree and
 * ReadChildren call each other, one level of subkeys at a time, until a key has none. Values and
 * subkey names are sorted with IsBefore as they are read, and IsSameTree relies on that order to
 * compare two trees position by position. The readers return no error code: what cannot be read is
 * left out.
 */
#include "tools/common/RegistryTree.h"

#include <algorithm>

#include "base/UniqueHandle.h"

namespace {

constexpr DWORD kKeyNameUnits = 256;           // the first buffer for key names
constexpr size_t kLongestNameUnits = 1 << 16;  // beyond any name the registry holds

// Key and value names of any length the registry holds: the buffers start at
// the sizes the key reports and grow while an entry does not fit.
void ReadValues(HKEY key, std::vector<RegistryValue>& values) {
  DWORD nameUnits = 0;
  DWORD dataBytes = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &nameUnits, &dataBytes, nullptr, nullptr) != ERROR_SUCCESS) {
    return;
  }
  // The reported length leaves out the closing NUL, hence one more unit; the extra data byte keeps
  // the buffer from being empty when no value has data.
  std::vector<wchar_t> name(nameUnits + 1);
  std::vector<BYTE> data(dataBytes + 1);
  for (DWORD index = 0;;) {
    // The call overwrites both sizes with what it used, so they are set again for each try.
    DWORD units = static_cast<DWORD>(name.size());
    DWORD bytes = static_cast<DWORD>(data.size());
    DWORD type = REG_NONE;
    const LONG code =
        RegEnumValueW(key, index, name.data(), &units, nullptr, &type, data.data(), &bytes);
    if (code == ERROR_MORE_DATA && name.size() < kLongestNameUnits) {
      name.resize(name.size() * 2);
      // The same index is tried again with larger buffers, as a value may have grown since the
      // sizes were asked for. With 10 bytes of room and 50 reported, the data buffer becomes 51
      // bytes, not 20. The bound on the name's size keeps the retries from going on forever.
      data.resize(std::max<size_t>(data.size() * 2, bytes + 1));
      continue;
    }
    // The usual end is ERROR_NO_MORE_ITEMS; on another failure the values read so far are kept.
    if (code != ERROR_SUCCESS) break;
    values.push_back({std::wstring(name.data(), units), type,
                      std::vector<BYTE>(data.begin(), data.begin() + bytes)});
    ++index;
  }
  // Enumeration promises no order. The default value's empty name sorts first.
  std::sort(values.begin(), values.end(), [](const RegistryValue& a, const RegistryValue& b) {
    return IsBefore(a.name, b.name);
  });
}

void ReadChildren(HKEY key, std::vector<RegistryNode>& children) {
  for (const std::wstring& name : ReadSubkeyNames(key)) {
    RegistryNode child;
    CUniqueKey opened;
    if (RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, opened.put()) == ERROR_SUCCESS) {
      child = ReadRegistryTree(opened.get());
    }
    // Set after the read, because assigning the result replaces the whole node, and
    // ReadRegistryTree leaves the name empty.
    child.name = name;
    children.push_back(std::move(child));
  }
}

}  // namespace

RegistryNode ReadRegistryTree(HKEY key) {
  RegistryNode node;
  ReadValues(key, node.values);
  ReadChildren(key, node.children);
  return node;
}

std::vector<RegistryValue> ReadRegistryValues(HKEY key) {
  std::vector<RegistryValue> values;
  ReadValues(key, values);
  return values;
}

std::vector<std::wstring> ReadSubkeyNames(HKEY key) {
  DWORD longest = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &longest, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr);
  // If the query fails, longest is still 0 and the buffer starts at 256 units.
  std::vector<wchar_t> name(std::max<DWORD>(longest + 1, kKeyNameUnits));
  std::vector<std::wstring> names;
  for (DWORD index = 0;;) {
    DWORD units = static_cast<DWORD>(name.size());
    const LONG code =
        RegEnumKeyExW(key, index, name.data(), &units, nullptr, nullptr, nullptr, nullptr);
    if (code == ERROR_MORE_DATA && name.size() < kLongestNameUnits) {
      name.resize(name.size() * 2);
      continue;
    }
    if (code != ERROR_SUCCESS) break;
    ++index;
    names.emplace_back(name.data(), units);
  }
  std::sort(names.begin(), names.end(), IsBefore);
  return names;
}

bool IsBefore(const std::wstring& left, const std::wstring& right) {
  // Strictly less, as std::sort requires: names that differ only in case come before each other in
  // neither direction.
  return lstrcmpiW(left.c_str(), right.c_str()) < 0;
}

bool IsSameName(const std::wstring& left, const std::wstring& right) {
  return lstrcmpiW(left.c_str(), right.c_str()) == 0;
}

bool IsSameTree(const RegistryNode& left, const RegistryNode& right) {
  // Equal counts are what make it valid to index the right side in the loops below.
  if (left.values.size() != right.values.size() || left.children.size() != right.children.size())
    return false;
  for (size_t index = 0; index < left.values.size(); ++index) {
    const RegistryValue& a = left.values[index];
    const RegistryValue& b = right.values[index];
    // Data must match byte for byte, so a string stored with its closing NUL differs from the same
    // string without it.
    if (!IsSameName(a.name, b.name) || a.type != b.type || a.data != b.data) return false;
  }
  for (size_t index = 0; index < left.children.size(); ++index) {
    if (!IsSameName(left.children[index].name, right.children[index].name) ||
        !IsSameTree(left.children[index], right.children[index])) {
      return false;
    }
  }
  return true;
}
