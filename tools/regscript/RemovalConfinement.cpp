/*
 * Narrows a planned removal so that it takes from the machine only what registering put there.
 * ConfineRemoval walks the removal tree beside the written tree and the real registry. For a key
 * about to go whole it asks HoldsOnlyWritten, and a key with other content is turned into one that
 * stays, with the written entries listed below it for removal.
 */
#include "RemovalConfinement.h"

#include "base/UniqueHandle.h"

namespace {

const RegistryValue* FindValue(const RegistryNode& node, const std::wstring& name) {
  for (const RegistryValue& value : node.values) {
    if (lstrcmpiW(value.name.c_str(), name.c_str()) == 0) return &value;
  }
  return nullptr;
}

RegistryNode* FindChild(RegistryNode& node, const std::wstring& name) {
  for (RegistryNode& child : node.children) {
    if (lstrcmpiW(child.name.c_str(), name.c_str()) == 0) return &child;
  }
  return nullptr;
}

// Whether everything in the real key is something registering writes there;
// it stops at the first value or key that is not.
bool HoldsOnlyWritten(HKEY key, RegistryNode written) {
  for (DWORD index = 0;; ++index) {
    wchar_t name[16384];
    DWORD units = 16384;
    const LONG code = RegEnumValueW(key, index, name, &units, nullptr, nullptr, nullptr, nullptr);
    if (code == ERROR_NO_MORE_ITEMS) break;
    // Only the name decides, so a written value whose data has changed still counts as written. A
    // failed enumeration counts as foreign content, which leaves the key standing.
    if (code != ERROR_SUCCESS || !FindValue(written, std::wstring(name, units))) return false;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD units = 256;
    const LONG code = RegEnumKeyExW(key, index, name, &units, nullptr, nullptr, nullptr, nullptr);
    if (code == ERROR_NO_MORE_ITEMS) break;
    const RegistryNode* child =
        code == ERROR_SUCCESS ? FindChild(written, std::wstring(name, units)) : nullptr;
    CUniqueKey opened;
    if (!child || RegOpenKeyExW(key, name, 0, KEY_READ, opened.put()) != ERROR_SUCCESS ||
        !HoldsOnlyWritten(opened.get(), *child)) {
      return false;
    }
  }
  return true;
}

}  // namespace

void ConfineRemoval(HKEY real, const RegistryNode& written, RegistryNode& removed) {
  for (RegistryNode& child : removed.children) {
    const RegistryNode* wrote = nullptr;
    for (const RegistryNode& candidate : written.children) {
      if (lstrcmpiW(candidate.name.c_str(), child.name.c_str()) == 0) wrote = &candidate;
    }
    if (!wrote) continue;
    CUniqueKey opened;
    if (!real ||
        RegOpenKeyExW(real, child.name.c_str(), 0, KEY_READ, opened.put()) != ERROR_SUCCESS)
      continue;
    if (!child.stays && HoldsOnlyWritten(opened.get(), *wrote)) continue;
    if (!child.stays) {
      const std::wstring name = child.name;
      // Say A goes whole, registering wrote A\B, and the machine also has A\C: A now stays and
      // lists just B, which the recursion below then judges by itself. The removal's own spelling
      // of the name outlives the copy.
      child = *wrote;
      child.name = name;
      child.stays = true;
    }
    ConfineRemoval(opened.get(), *wrote, child);
  }
}
