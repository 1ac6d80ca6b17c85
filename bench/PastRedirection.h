#pragma once
// The keys that the platform's type library registration may write past a
// redirected classes root (Wine writes the 32-bit view's Interface keys below
// HKCR\Wow6432Node): the DLL's TypeLib\{LIBID} and Interface\{IID}, in both
// views. A benchmark that registers the type library in a scratch root keeps
// a copy of each for its whole run, and afterwards leaves each as it was:
// one it found is put back, one it did not find is deleted.
#include <windows.h>

#include <string>
#include <vector>

#include "tools/common/ScratchKey.h"

class CPastRedirectionKeys {
 public:
  explicit CPastRedirectionKeys(ScratchParent parent) : m_copies(parent) {}
  ~CPastRedirectionKeys() { Restore(); }
  CPastRedirectionKeys(const CPastRedirectionKeys&) = delete;
  CPastRedirectionKeys& operator=(const CPastRedirectionKeys&) = delete;

  // Copies each key that exists. False when a copy cannot be made: then the
  // benchmark cannot leave the registry as it found it, and must not run.
  bool Save() {
    if (m_copies.Create() != ERROR_SUCCESS) return false;
    int index = 0;
    for (const wchar_t* view : {L"", L"Wow6432Node\\"}) {
      for (const wchar_t* key : {L"TypeLib\\{FF5597D0-2685-487B-9783-E5E69F87F0C0}",
                                 L"Interface\\{BD156199-F3B2-46E3-B3EE-00E7A1220C2A}"}) {
        Watched watched{std::wstring(view) + key, std::to_wstring(index++), false};
        HKEY found = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, watched.path.c_str(), 0, KEY_READ, &found) ==
            ERROR_SUCCESS) {
          HKEY copy = nullptr;
          LONG code = RegCreateKeyExW(m_copies.get(), watched.copy.c_str(), 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, &copy, nullptr);
          if (code == ERROR_SUCCESS) code = RegCopyTreeW(found, nullptr, copy);
          if (copy) RegCloseKey(copy);
          RegCloseKey(found);
          if (code != ERROR_SUCCESS) return false;
          watched.existed = true;
        }
        m_watched.push_back(watched);
      }
    }
    return true;
  }

  // Leaves each key as Save found it.
  void Restore() noexcept {
    for (const Watched& watched : m_watched) {
      RegDeleteTreeW(HKEY_CLASSES_ROOT, watched.path.c_str());
      RegDeleteKeyW(HKEY_CLASSES_ROOT, watched.path.c_str());
      if (!watched.existed) continue;
      HKEY restored = nullptr;
      if (RegCreateKeyExW(HKEY_CLASSES_ROOT, watched.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &restored, nullptr) == ERROR_SUCCESS) {
        RegCopyTreeW(m_copies.get(), watched.copy.c_str(), restored);
        RegCloseKey(restored);
      }
    }
    m_watched.clear();
  }

 private:
  struct Watched {
    std::wstring path;  // below HKEY_CLASSES_ROOT
    std::wstring copy;  // below the copies' scratch key
    bool existed;
  };
  CScratchKey m_copies;
  std::vector<Watched> m_watched;
};
