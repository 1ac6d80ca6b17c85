#include "RegistryReach.h"

#include "base/ResultMacros.h"
#include "base/UniqueHandle.h"

namespace {

std::wstring JoinPath(const std::wstring& path, const std::wstring& name) {
  return path.empty() ? name : path + L"\\" + name;
}

const RegistryNode* FindChild(const RegistryNode& node, const std::wstring& name) {
  for (const RegistryNode& child : node.children) {
    if (IsSameName(child.name, name)) return &child;
  }
  return nullptr;
}

bool HasSubkeys(HKEY key) {
  DWORD subkeys = 0;
  return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
         subkeys > 0;
}

RegistryNode ReadReached(HKEY key, const RegistryNode& named, const std::wstring& path,
                         std::vector<UnreadKey>& unread) {
  RegistryNode node;
  node.values = ReadRegistryValues(key);
  bool hasKeptSubkey = false;
  for (const std::wstring& name : ReadSubkeyNames(key)) {
    const RegistryNode* namedChild = FindChild(named, name);
    CUniqueKey opened;
    const LONG code = RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, opened.put());
    RegistryNode child;
    if (code != ERROR_SUCCESS) {
      unread.push_back({JoinPath(path, name), HresultFromWin32(code), namedChild != nullptr});
    } else if (namedChild) {
      child = ReadReached(opened.get(), *namedChild, JoinPath(path, name), unread);
    } else if (!HasSubkeys(opened.get())) {
      child.values = ReadRegistryValues(opened.get());
    } else {
      // Never deleted, whatever names it; one such key is enough to keep
      // its parent from being deleted too.
      if (hasKeptSubkey) continue;
      const std::vector<std::wstring> names = ReadSubkeyNames(opened.get());
      hasKeptSubkey = !names.empty();
      if (hasKeptSubkey) {
        RegistryNode first;
        first.name = names.front();
        child.children.push_back(std::move(first));
      }
    }
    child.name = name;
    node.children.push_back(std::move(child));
  }
  return node;
}

}  // namespace

RegistryNode ReadReachedTree(HKEY root, const RegistryNode& named, std::vector<UnreadKey>& unread) {
  return ReadReached(root, named, L"", unread);
}

HRESULT WriteRegistryTree(HKEY key, const RegistryNode& tree) {
  for (const RegistryValue& value : tree.values) {
    RETURN_IF_WIN32_ERROR(RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                                         static_cast<DWORD>(value.data.size())));
  }
  for (const RegistryNode& child : tree.children) {
    CUniqueKey made;
    RETURN_IF_WIN32_ERROR(RegCreateKeyExW(key, child.name.c_str(), 0, nullptr,
                                          REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                          made.put(), nullptr));
    RETURN_IF_FAILED(WriteRegistryTree(made.get(), child));
  }
  return S_OK;
}
