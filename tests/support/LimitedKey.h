#pragma once
#include <windows.h>
#include <sddl.h>

#include "base/UniqueHandle.h"

// A key whose access is limited to what sddl grants, for the life of the
// object; then every access is granted again, so that the key can be deleted.
class LimitedKey {
 public:
  LimitedKey(HKEY root, const wchar_t* name, const wchar_t* sddl) {
    RegOpenKeyExW(root, name, 0, KEY_ALL_ACCESS, m_key.put());
    SetAccess(sddl);
  }
  ~LimitedKey() { SetAccess(L"D:(A;;KA;;;WD)"); }
  LimitedKey(const LimitedKey&) = delete;
  LimitedKey& operator=(const LimitedKey&) = delete;

 private:
  void SetAccess(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                         nullptr);
    if (m_key && descriptor) RegSetKeySecurity(m_key.get(), DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
  }

  CUniqueKey m_key;
};
