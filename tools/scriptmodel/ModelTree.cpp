/*
 * Plays a parsed script on trees held in memory, and loads and prints such trees. Register and
 * Unregister take the script's blocks in order, find each block's root among the caller's roots
 * and pass its entries to a recursive walk that changes the tree in place. Both walks read
 * g_registryLimits, which is shared state, so limits measured on the registry under test have to
 * be set before a script is played. DescribeModelTree sorts its lines, so the order of keys and
 * values in a tree does not show in its text.
 */
#include "tools/scriptmodel/ScriptModel.h"

#include <algorithm>
#include <cstdint>

#include "tools/common/RegistryPicture.h"

// The model's registry: its own rules of names and limits, so that a wrong
// row in the engine's shows as a disagreement.
namespace {

// Deeper than this, a registry is taken to have no limit of its own.
constexpr size_t kDeepestKeyMeasured = 600;
// The registry's, once measured; until then, Windows' for a scratch key three
// levels below HKEY_CURRENT_USER.
RegistryLimits g_registryLimits = {255, 505};

// Delete and ForceRemove leave a key of such a name in place, at whatever depth it stands.
// Unregistering does not look here.
const wchar_t* const kProtectedNames[] = {
    L"AppID",    L"CLSID",     L"Component Categories",
    L"FileType", L"Interface", L"Hardware",
    L"Mime",     L"SAM",       L"SECURITY",
    L"SYSTEM",   L"Software",  L"TypeLib",
};

// The registry's own comparison of key and value names.
bool IsSameRegistryName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool IsProtected(const std::wstring& name) {
  for (const wchar_t* protectedName : kProtectedNames) {
    if (lstrcmpiW(name.c_str(), protectedName) == 0) return true;
  }
  return false;
}

// The pointer goes into key.children and is good only until a child is added to or erased from
// that vector.
ModelKey* FindChild(ModelKey& key, const std::wstring& name) {
  for (ModelKey& child : key.children) {
    if (IsSameRegistryName(child.name, name)) return &child;
  }
  return nullptr;
}

void EraseChild(ModelKey& key, const std::wstring& name) {
  key.children.erase(
      std::remove_if(key.children.begin(), key.children.end(),
                     [&](const ModelKey& child) { return IsSameRegistryName(child.name, name); }),
      key.children.end());
}

// A value written again keeps the name it was first written with.
void SetValue(ModelKey& key, const ModelValue& value) {
  for (ModelValue& old : key.values) {
    if (IsSameRegistryName(old.name, value.name)) {
      old.type = value.type;
      old.data = value.data;
      return;
    }
  }
  key.values.push_back(value);
}

void EraseValue(ModelKey& key, const std::wstring& name) {
  key.values.erase(
      std::remove_if(key.values.begin(), key.values.end(),
                     [&](const ModelValue& value) { return IsSameRegistryName(value.name, name); }),
      key.values.end());
}

// parent is depth levels below the root.
bool RegisterEntries(ModelKey& parent, const std::vector<ScriptModel::Entry>& entries,
                     size_t depth) {
  using Kind = ScriptModel::Entry::Kind;
  for (const ScriptModel::Entry& entry : entries) {
    if (entry.kind == Kind::Value) {
      SetValue(parent, entry.value);
      continue;
    }
    // Erasing comes before the search below, so ForceRemove on an existing key starts it anew and
    // empty. With a protected name, such as CLSID, the search finds the old key and the entry adds
    // to it.
    if ((entry.kind == Kind::Delete || entry.isForceRemove) && !IsProtected(entry.name)) {
      EraseChild(parent, entry.name);
    }
    if (entry.kind == Kind::Delete) continue;
    ModelKey* key = FindChild(parent, entry.name);
    if (!key) {
      // The limits hold only for keys to be made; one already in the tree is opened whatever its
      // length. With deepestKey 505, a parent at depth 504 still takes a child and one at 505 does
      // not.
      if (entry.name.size() > g_registryLimits.longestKeyName) return false;
      if (depth + 1 > g_registryLimits.deepestKey) return false;
      parent.children.push_back({entry.name, {}, {}});
      key = &parent.children.back();
    }
    // The value clause of a key entry sets the key's default value, which is the one with the
    // empty name.
    if (entry.hasValue) {
      ModelValue value = entry.value;
      value.name.clear();
      SetValue(*key, value);
    }
    if (entry.hasBlock && !RegisterEntries(*key, entry.block, depth + 1)) return false;
  }
  return true;
}

// parent is null below a key that is missing: the block is only read.
bool UnregisterEntries(ModelKey* parent, const std::vector<ScriptModel::Entry>& entries) {
  for (const ScriptModel::Entry& entry : entries) {
    if (entry.kind == ScriptModel::Entry::Kind::Value) {
      if (parent && !entry.isNoRemove) EraseValue(*parent, entry.value.name);
      continue;
    }
    // A name that is too long fails even when nothing would be deleted, but not below a missing
    // key, where nothing is looked up.
    if (parent && entry.name.size() > g_registryLimits.longestKeyName) return false;
    ModelKey* key = parent ? FindChild(*parent, entry.name) : nullptr;
    // The block goes first, because it may delete the subkeys that would keep this key. Values
    // left in the key do not keep it: only remaining children or NoRemove do.
    if (entry.hasBlock && !UnregisterEntries(key, entry.block)) return false;
    if (key && !entry.isNoRemove && key->children.empty()) EraseChild(*parent, entry.name);
  }
  return true;
}

ModelRoot* FindRoot(std::vector<ModelRoot>& roots, HKEY root) {
  for (ModelRoot& candidate : roots) {
    if (candidate.root == root) return &candidate;
  }
  return nullptr;
}

// The root has an empty path, so its own values print as "|name=..." and its children without a
// leading backslash.
void DescribeKey(const ModelKey& key, const std::string& path, std::vector<std::string>& lines) {
  for (const ModelValue& value : key.values) {
    const std::string name = value.name.empty() ? "@" : Narrow(value.name);
    lines.push_back(
        path + "|" + name + "=" +
        DescribeValueText(value.type, value.data.data(), static_cast<DWORD>(value.data.size())));
  }
  for (const ModelKey& child : key.children) {
    const std::string childPath = (path.empty() ? "" : path + "\\") + Narrow(child.name);
    lines.push_back(childPath);
    DescribeKey(child, childPath, lines);
  }
}

}  // namespace

size_t MeasureLongestKeyName(HKEY scratch) {
  // The longer name is tried first, since a registry that takes 256 units would take 255 as well
  // and hide the difference.
  for (size_t units : {size_t{256}, size_t{255}}) {
    HKEY key = nullptr;
    const std::wstring name(units, L'k');
    if (RegCreateKeyExW(scratch, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
      RegCloseKey(key);
      RegDeleteKeyW(scratch, name.c_str());
      return units;
    }
  }
  return 0;
}

// Makes a chain of keys named D, each below the last, until one is refused or the cap is reached.
// Only the newest handle stays open, and scratch itself stays the caller's to close.
RegistryLimits MeasureRegistryLimits(HKEY scratch) {
  RegistryLimits limits = {MeasureLongestKeyName(scratch), 0};
  HKEY parent = scratch;
  while (limits.deepestKey < kDeepestKeyMeasured) {
    HKEY child = nullptr;
    if (RegCreateKeyExW(parent, L"D", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    if (parent != scratch) RegCloseKey(parent);
    parent = child;
    ++limits.deepestKey;
  }
  if (parent != scratch) RegCloseKey(parent);
  RegDeleteTreeW(scratch, L"D");
  // Reaching the cap counts as no limit: SIZE_MAX makes the depth test in RegisterEntries pass at
  // any depth.
  if (limits.deepestKey == kDeepestKeyMeasured) limits.deepestKey = SIZE_MAX;
  return limits;
}

void SetModelRegistryLimits(const RegistryLimits& limits) { g_registryLimits = limits; }

ModelKey LoadModelTree(HKEY key) {
  ModelKey tree;
  for (DWORD index = 0;; ++index) {
    // A value name has at most 16383 units, so this holds the longest with its terminator.
    std::vector<wchar_t> name(16384);
    DWORD nameUnits = static_cast<DWORD>(name.size());
    DWORD size = 0;
    DWORD type = 0;
    if (RegEnumValueW(key, index, name.data(), &nameUnits, nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS) {
      break;
    }
    ModelValue value{std::wstring(name.data(), nameUnits), type, std::vector<BYTE>(size)};
    // The first call replaced the buffer's capacity with the length of the name, so the capacity
    // is set again before the data is read.
    nameUnits = static_cast<DWORD>(name.size());
    if (RegEnumValueW(key, index, name.data(), &nameUnits, nullptr, &type, value.data.data(),
                      &size) != ERROR_SUCCESS) {
      break;
    }
    value.data.resize(size);
    tree.values.push_back(value);
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[1024];
    DWORD nameUnits = 1024;
    if (RegEnumKeyExW(key, index, name, &nameUnits, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    HKEY child = nullptr;
    // A key that cannot be opened is left out with all that is below it.
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
    tree.children.push_back(LoadModelTree(child));
    tree.children.back().name.assign(name, nameUnits);
    RegCloseKey(child);
  }
  return tree;
}

std::string DescribeModelTree(const ModelKey& tree) {
  std::vector<std::string> lines;
  DescribeKey(tree, "", lines);
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

bool ScriptModel::Register(std::vector<ModelRoot>& roots) const {
  for (const Block& block : m_blocks) {
    ModelRoot* root = FindRoot(roots, block.root);
    if (!root) return false;
    // A block counts whole or not at all: when one of its entries fails, its root goes back to
    // this copy, while the blocks before it keep their effect.
    const ModelKey before = root->tree;
    if (!RegisterEntries(root->tree, block.entries, 0)) {
      root->tree = before;
      return false;
    }
  }
  // For a script the grammar refuses, m_blocks holds the blocks before the refused one; they have
  // been played by now, and the result is still false.
  return m_verdict != Verdict::Refused;
}

bool ScriptModel::Unregister(std::vector<ModelRoot>& roots) const {
  // Unregistering refuses what registering refuses, and deletes nothing then.
  if (FAILED(m_refusal)) return false;
  // No copy is kept here: after a failure the roots hold whatever was deleted up to then, and
  // CheckStepWithModel does not compare them.
  for (const Block& block : m_blocks) {
    ModelRoot* root = FindRoot(roots, block.root);
    if (!root || !UnregisterEntries(&root->tree, block.entries)) return false;
  }
  return true;
}
