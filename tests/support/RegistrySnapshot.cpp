/*
 * Builds registry trees for tests: one part writes keys and values from text lines, the other
 * works out how deep a chain of keys may go and creates it. Everything happens below a root key
 * that the caller supplies and keeps open.
 */
#include "support/RegistrySnapshot.h"

#include <gtest/gtest.h>

void SeedRegistryTree(HKEY root, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    const size_t bar = line.find('|');
    const std::wstring path = Widen(line.substr(0, bar));
    HKEY key = nullptr;
    // An existing key is opened rather than refused, so several lines can add values to one key. A
    // failure leaves the function, and the later lines are not seeded.
    ASSERT_EQ(
        RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS)
        << line;
    if (bar != std::string::npos) {
      const size_t equals = line.find('=', bar);
      // For "Soft|n=D:7", bar is 4 and equals is 6: the name is "n", the type "D" and the data
      // "7".
      const std::string name = line.substr(bar + 1, equals - bar - 1);
      const std::string type = line.substr(equals + 1, 1);
      const std::string data = line.substr(equals + 3);
      const std::wstring wideName = Widen(name);
      const wchar_t* valueName = name == "@" ? nullptr : wideName.c_str();
      // Stays in place for a type letter that no branch handles, so the check below fails and
      // shows the line.
      LONG code = ERROR_INVALID_PARAMETER;
      if (type == "S") {
        const std::wstring text = Widen(data);
        code =
            RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
      } else if (type == "D") {
        const DWORD number = static_cast<DWORD>(std::stoul(data));
        code = RegSetValueExW(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                              sizeof(number));
      } else if (type == "B") {
        std::vector<BYTE> bytes;
        for (size_t i = 0; i + 1 < data.size(); i += 2) {
          bytes.push_back(static_cast<BYTE>(std::stoul(data.substr(i, 2), nullptr, 16)));
        }
        code = RegSetValueExW(key, valueName, 0, REG_BINARY, bytes.data(),
                              static_cast<DWORD>(bytes.size()));
      }
      EXPECT_EQ(code, ERROR_SUCCESS) << line;
    }
    RegCloseKey(key);
  }
}

int DeepestChainWindowsAllows(const std::wstring& scratchPath) {
  constexpr int kDeepestLevel = 512;
  constexpr int kLevelsAboveTheUsersKeys = 3;
  // A path has one more key than it has backslashes. "A\B" gives 2 levels, and so a depth of 512 -
  // 3 - 2 - 1 = 506.
  int scratchLevels = 1;
  for (wchar_t c : scratchPath) scratchLevels += c == L'\\';
  return kDeepestLevel - kLevelsAboveTheUsersKeys - scratchLevels - 1;  // X is one
}

bool CreateKeyChain(HKEY root, int depth) {
  HKEY parent = nullptr;
  if (RegCreateKeyExW(root, L"X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &parent, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  for (int i = 1; i <= depth; ++i) {
    HKEY child = nullptr;
    const LONG code = RegCreateKeyExW(parent, (L"K" + std::to_wstring(i)).c_str(), 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, &child, nullptr);
    // Closed before the result is checked, so a failure leaves no handle open.
    RegCloseKey(parent);
    if (code != ERROR_SUCCESS) return false;
    parent = child;
  }
  RegCloseKey(parent);
  return true;
}
