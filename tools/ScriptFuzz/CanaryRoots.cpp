#include "CanaryRoots.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "base/UniqueHandle.h"
#include "registrar/RegistryKey.h"
#include "tools/common/RegistryPicture.h"
#include "tools/common/RootKeys.h"
#include "tools/scriptmodel/ScriptRoundTrip.h"

namespace {

constexpr wchar_t kProbeName[] = L"ScriptFuzz-Probe";
// Canaries stand in every root a script names: keys with a subkey that holds
// a value, and a value of the root. No script names them, so none may change:
// one of its own name; one named like keywords, which never name a key (only
// NoRemove NoRemove names a key NoRemove); one with a protected name, which
// ForceRemove and Delete must spare. A script that mentions "ScriptFuzz-" is
// not checked.
constexpr wchar_t kCanaryMark[] = L"ScriptFuzz-";
constexpr wchar_t kCanaryLeaf[] = L"ScriptFuzz-Keep";
constexpr wchar_t kCanaryValueName[] = L"ScriptFuzz-Canary";
constexpr wchar_t kCanaryText[] = L"keep";
const wchar_t* const kCanaryKeys[] = {L"ScriptFuzz-Canary", L"NoRemove", L"Val", L"CLSID"};

}  // namespace

CCanaryRoots::CCanaryRoots(const std::wstring& scratchName) : m_parent(kTestsScratchParent) {
  for (size_t index = 0; index < kRootKeyCount; ++index) {
    if (RootKeyAt(index) == HKEY_PERFORMANCE_DATA) continue;  // scripts name HKDD for it
    const std::wstring name = RootKeyShortName(index);
    m_roots.emplace_back();
    m_roots.back().root = RootKeyAt(index);
    m_roots.back().name.assign(name.begin(), name.end());
  }
  if (m_parent.Create(scratchName) != ERROR_SUCCESS) {
    m_setupError = "cannot create the scratch key";
    return;
  }
  // Every scratch key exists before the first root (HKEY_CURRENT_USER among
  // them) is redirected.
  for (Root& scratch : m_roots) {
    const std::wstring name(scratch.name.begin(), scratch.name.end());
    if (RegCreateKeyExW(m_parent.get(), name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        scratch.key.put(), nullptr) != ERROR_SUCCESS) {
      m_setupError = std::string("cannot create the scratch key for ") + scratch.name;
      return;
    }
  }
  for (Root& scratch : m_roots) {
    CRootRedirection redirection;
    if (redirection.Redirect(scratch.root, scratch.key.get()) != ERROR_SUCCESS) {
      m_setupError = std::string("cannot redirect ") + scratch.name;
      return;
    }
    m_redirections.push_back(std::move(redirection));
    m_redirected.push_back(scratch.root);
  }
  for (const Finding& finding : CheckRedirection()) m_setupError += finding.detail + "\n";
  for (Root& scratch : m_roots) {
    PlantCanaries(scratch);
    scratch.cleanTree = DescribeRegistryTree(scratch.key.get(), kCanaryLeaf);
  }
  RegCreateKeyExW(m_parent.get(), L"Empty", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                  m_emptyKey.put(), nullptr);
}

CCanaryRoots::~CCanaryRoots() {
  m_redirections.clear();  // the roots are their own again before the keys close and go
}

std::vector<Finding> CCanaryRoots::CheckRedirection() {
  std::vector<Finding> findings;
  for (const Root& scratch : m_roots) {
    // Each handle closes at the end of its call: the probe is deleted below.
    const LONG created = RegCreateKeyExW(scratch.root, kProbeName, 0, nullptr, 0, KEY_ALL_ACCESS,
                                         nullptr, CUniqueKey().put(), nullptr);
    const LONG opened =
        RegOpenKeyExW(scratch.key.get(), kProbeName, 0, KEY_READ, CUniqueKey().put());
    if (created != ERROR_SUCCESS || opened != ERROR_SUCCESS) {
      findings.push_back(
          {"outside", std::string(scratch.name) + " does not land in its scratch key (create " +
                          std::to_string(created) + ", found " + std::to_string(opened) + ")"});
    }
    RegDeleteKeyW(scratch.key.get(), kProbeName);
  }
  return findings;
}

void CCanaryRoots::MarkNamedRoots(const std::vector<HKEY>& namedRoots) {
  for (Root& scratch : m_roots) {
    for (HKEY root : namedRoots) scratch.mayHoldKeys = scratch.mayHoldKeys || root == scratch.root;
  }
}

void CCanaryRoots::Clear(std::vector<Finding>& findings) {
  const bool isCheckingAll = ++m_clearings % 64 == 0;
  for (Root& scratch : m_roots) {
    if (!scratch.mayHoldKeys && isCheckingAll &&
        DescribeRegistryTree(scratch.key.get(), kCanaryLeaf) != scratch.cleanTree) {
      findings.push_back(
          {"outside", std::string(scratch.name) + " holds keys or values that no input named"});
      scratch.mayHoldKeys = true;
    }
    if (scratch.mayHoldKeys) ClearRoot(scratch);
    scratch.mayHoldKeys = false;
  }
}

namespace {
// Names as the registry tells them apart: without regard to case, and with
// no character ignored (lstrcmpiW passes over some, such as U+FEFF).
bool IsSameName(const wchar_t* a, const wchar_t* b) {
  return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

// Deletes parent\name with all it holds, with the engine's deletion, which
// takes subkey names of any length the registry holds.
void DeleteKeyTree(HKEY parent, const wchar_t* name) {
  CBorrowedRegistryKey key(parent);
  key->DeleteTree(name);
}

bool IsCanaryKeyName(const wchar_t* name) {
  for (const wchar_t* canary : kCanaryKeys) {
    if (IsSameName(name, canary)) return true;
  }
  return false;
}

// The names of key's subkeys, or of its values.
std::vector<std::wstring> ListNames(HKEY key, bool isValues) {
  std::vector<std::wstring> names;
  for (DWORD index = 0;; ++index) {
    wchar_t name[16384];
    DWORD units = 16384;
    const LONG code =
        isValues ? RegEnumValueW(key, index, name, &units, nullptr, nullptr, nullptr, nullptr)
                 : RegEnumKeyExW(key, index, name, &units, nullptr, nullptr, nullptr, nullptr);
    if (code != ERROR_SUCCESS) break;
    names.emplace_back(name, units);
  }
  return names;
}

// Whether key holds exactly subkeys subkeys and values values; false when it
// cannot be asked (deleted).
bool HoldsExactly(HKEY key, DWORD subkeys, DWORD values) {
  DWORD heldSubkeys = 0;
  DWORD heldValues = 0;
  return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &heldSubkeys, nullptr, nullptr,
                          &heldValues, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
         heldSubkeys == subkeys && heldValues == values;
}
}  // namespace

// Deletes what scripts put into the root, keeping the canaries: the canary
// keys lose what scripts added to them, and are planted again when damaged.
void CCanaryRoots::ClearRoot(Root& scratch) {
  DWORD rootSubkeys = 0;
  if (RegQueryInfoKeyW(scratch.key.get(), nullptr, nullptr, nullptr, &rootSubkeys, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr) == ERROR_KEY_DELETED) {
    RestoreScratchKey(scratch);
    return;
  }
  // The counts alone do not tell a script's key from a canary it removed.
  if (scratch.isCanaryDamaged || !HoldsExactly(scratch.key.get(), kCanaryCount, 1)) {
    for (const std::wstring& name : ListNames(scratch.key.get(), false)) {
      if (!IsCanaryKeyName(name.c_str())) DeleteKeyTree(scratch.key.get(), name.c_str());
    }
    for (const std::wstring& name : ListNames(scratch.key.get(), true)) {
      if (!IsSameName(name.c_str(), kCanaryValueName))
        RegDeleteValueW(scratch.key.get(), name.c_str());
    }
  }
  for (size_t i = 0; i < kCanaryCount; ++i) {
    HKEY canary = scratch.canaryKeys[i].get();
    if (HoldsExactly(canary, 1, 0)) continue;
    for (const std::wstring& name : ListNames(canary, false)) {
      if (!IsSameName(name.c_str(), kCanaryLeaf)) DeleteKeyTree(canary, name.c_str());
    }
    for (const std::wstring& name : ListNames(canary, true)) RegDeleteValueW(canary, name.c_str());
  }
  if (scratch.isCanaryDamaged) PlantCanaries(scratch);
}

// A script deleted the scratch key itself (the canary has told): a new one
// takes its place, so that the run goes on.
void CCanaryRoots::RestoreScratchKey(Root& scratch) {
  CloseCanaries(scratch);
  scratch.key.reset();
  const std::wstring name(scratch.name.begin(), scratch.name.end());
  DeleteKeyTree(m_parent.get(), name.c_str());
  if (RegCreateKeyExW(m_parent.get(), name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      scratch.key.put(), nullptr) == ERROR_SUCCESS) {
    for (CRootRedirection& redirection : m_redirections) {
      if (redirection.root() == scratch.root) redirection.Redirect(scratch.root, scratch.key.get());
    }
    PlantCanaries(scratch);
  }
}

void CCanaryRoots::CloseCanaries(Root& scratch) {
  for (size_t i = 0; i < kCanaryCount; ++i) {
    scratch.canaryKeys[i].reset();
    scratch.canaryLeaves[i].reset();
  }
}

void CCanaryRoots::PlantCanaries(Root& scratch) {
  CloseCanaries(scratch);
  const DWORD bytes = sizeof(kCanaryText);
  for (size_t i = 0; i < kCanaryCount; ++i) {
    // A canary key that changed goes and comes back whole.
    if (scratch.isCanaryDamaged) DeleteKeyTree(scratch.key.get(), kCanaryKeys[i]);
    RegCreateKeyExW(scratch.key.get(), kCanaryKeys[i], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    scratch.canaryKeys[i].put(), nullptr);
    if (RegCreateKeyExW(scratch.canaryKeys[i].get(), kCanaryLeaf, 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, scratch.canaryLeaves[i].put(), nullptr) == ERROR_SUCCESS) {
      RegSetValueExW(scratch.canaryLeaves[i].get(), L"v", 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(kCanaryText), bytes);
    }
  }
  RegSetValueExW(scratch.key.get(), kCanaryValueName, 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(kCanaryText), bytes);
  scratch.isCanaryDamaged = false;
}

void CCanaryRoots::CheckCanaries(const std::wstring& script, const ScriptReading& reading,
                                 const std::string& results, std::vector<Finding>& findings) {
  const size_t markLength = std::wcslen(kCanaryMark);
  bool isNamed = false;
  for (size_t at = 0; at + markLength <= script.size() && !isNamed; ++at) {
    isNamed = CompareStringOrdinal(script.c_str() + at, static_cast<int>(markLength), kCanaryMark,
                                   static_cast<int>(markLength), TRUE) == CSTR_EQUAL;
  }
  bool namesNoRemoveKey = false;
  for (const std::wstring& name : reading.noRemoveNames) {
    namesNoRemoveKey = namesNoRemoveKey || lstrcmpiW(name.c_str(), L"NoRemove") == 0;
  }
  auto holdsCanary = [](HKEY key, const wchar_t* valueName) {
    wchar_t text[16];
    DWORD bytes = sizeof(text);
    DWORD type = REG_NONE;
    return key &&
           RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(text),
                            &bytes) == ERROR_SUCCESS &&
           type == REG_SZ && bytes == sizeof(kCanaryText) && std::wcscmp(text, kCanaryText) == 0;
  };
  for (Root& scratch : m_roots) {
    if (!scratch.mayHoldKeys) continue;
    std::string changed;
    for (size_t i = 0; i < kCanaryCount; ++i) {
      if (holdsCanary(scratch.canaryLeaves[i].get(), L"v")) continue;
      scratch.isCanaryDamaged = true;
      if (namesNoRemoveKey && std::wcscmp(kCanaryKeys[i], L"NoRemove") == 0) continue;
      changed += " " + Narrow(std::wstring(kCanaryKeys[i]) + L"\\" + kCanaryLeaf);
    }
    if (!holdsCanary(scratch.key.get(), kCanaryValueName)) {
      scratch.isCanaryDamaged = true;
      changed += " |" + Narrow(kCanaryValueName);
    }
    if (!changed.empty() && !isNamed) {
      findings.push_back(
          {"canary", std::string(scratch.name) + ": changed:" + changed + " (" + results + ")"});
    }
  }
}

std::string CCanaryRoots::Dump() const {
  std::string text;
  for (const Root& scratch : m_roots) {
    if (!scratch.mayHoldKeys) continue;
    const std::string tree = DescribeRegistryTree(scratch.key.get(), kCanaryLeaf);
    if (!tree.empty()) text += std::string("[") + scratch.name + "]\n" + tree;
  }
  return text;
}

std::string CCanaryRoots::Clean() const {
  std::string text;
  for (const Root& scratch : m_roots) {
    if (scratch.mayHoldKeys && !scratch.cleanTree.empty()) {
      text += std::string("[") + scratch.name + "]\n" + scratch.cleanTree;
    }
  }
  return text;
}

std::string CCanaryRoots::Describe() const {
  std::string text;
  for (const Root& scratch : m_roots) {
    if (!scratch.mayHoldKeys) continue;
    const std::string tree = DescribeRegistryTree(scratch.key.get());
    if (!tree.empty()) text += std::string("[") + scratch.name + "]\n" + tree;
  }
  return text;
}

std::vector<HKEY> CCanaryRoots::MarkedKeys() const {
  std::vector<HKEY> keys;
  for (const Root& scratch : m_roots) {
    if (scratch.mayHoldKeys) keys.push_back(scratch.key.get());
  }
  return keys;
}

std::vector<std::wstring> CCanaryRoots::ListKeys(HKEY key) const {
  return ListRegistryKeys(key, kCanaryLeaf);
}

bool CCanaryRoots::FindModelScratchRoots(const std::vector<HKEY>& roots,
                                         std::vector<ModelScratchRoot>& scratches) const {
  scratches.clear();
  for (HKEY root : roots) {
    const auto scratch =
        std::find_if(m_roots.begin(), m_roots.end(), [&](const Root& r) { return r.root == root; });
    if (scratch == m_roots.end()) return false;
    scratches.push_back({root, scratch->key.get(), scratch->name});
  }
  return true;
}
