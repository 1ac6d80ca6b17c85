#include "ScriptHarness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "GuardedHeap.h"
#include "SharedState.h"
#include "registrar/ApplyScript.h"
#include "base/TestSeams.h"
#include "registrar/RegistryKey.h"
#include "registrar/ReplacementMap.h"
#include "registrar/ScriptBuffer.h"
#include "registrar/ScriptParser.h"
#include "support/KeyBlockWalk.h"
#include "support/RegistrySnapshot.h"
#include "support/ScratchRegistry.h"
#include "support/ScriptRoundTrip.h"
#include "tools/common/RootKeys.h"

namespace {

constexpr wchar_t kProbeName[] = L"ScriptFuzz-Probe";
constexpr size_t kMaxFeatureTokens = 2000;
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

double SecondsNow() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

uint64_t Feature(const char* tag, uint64_t a, uint64_t b = 0, uint64_t c = 0) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (const char* p = tag; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 0x100000001B3ull;
  for (uint64_t part : {a, b, c}) hash = (hash ^ part) * 0x100000001B3ull;
  return hash;
}

// 0, 1, 2-3, 4-7, ...
uint64_t Bucket(size_t count) {
  uint64_t bucket = 0;
  while (count > 0) {
    ++bucket;
    count >>= 1;
  }
  return bucket;
}

// The part a token plays, for the token-sequence features.
uint64_t ClassifyToken(const wchar_t* token) {
  const size_t length = std::wcslen(token);
  if (length == 0) return 1;
  if (token[0] == L'{') return token[1] == L'\0' ? 2 : 3;
  if (token[0] == L'}') return 4;
  if (token[0] == L'=') return 5;
  if (lstrcmpiW(token, L"ForceRemove") == 0) return 6;
  if (lstrcmpiW(token, L"NoRemove") == 0) return 7;
  if (lstrcmpiW(token, L"Delete") == 0) return 8;
  if (lstrcmpiW(token, L"Val") == 0) return 9;
  switch (ValueKindFromLetter(token)) {
    case ValueKind::String:
      return 10;
    case ValueKind::StringList:
      return 11;
    case ValueKind::Number:
      return 12;
    case ValueKind::Bytes:
      return 13;
    case ValueKind::None:
      break;
  }
  if (RootKeyFromName(token)) return 14;
  if (length >= 4000) return 15;
  if (length > 255) return 16;
  if (std::wcschr(token, L'\\')) return 17;
  return 18;
}

}  // namespace

std::string DescribeResult(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

std::wstring ScriptHarness::ScratchPath(const std::wstring& scratchName) {
  return std::wstring(kTestsScratchParent.path) + L"\\" + scratchName;
}

ScriptHarness::ScriptHarness(const std::wstring& scratchName) : m_parent(kTestsScratchParent) {
  for (size_t index = 0; index < kRootKeyCount; ++index) {
    if (RootKeyAt(index) == HKEY_PERFORMANCE_DATA) continue;  // scripts name HKDD for it
    const std::wstring name = RootKeyShortName(index);
    m_roots.push_back({RootKeyAt(index), std::string(name.begin(), name.end()), nullptr, true,
                       {}, {}, false, {}});
  }
  if (m_parent.Create(scratchName) != ERROR_SUCCESS) {
    m_setupError = "cannot create the scratch key";
    return;
  }
  // Every scratch key exists before the first root (HKEY_CURRENT_USER among
  // them) is redirected.
  for (ScratchRoot& scratch : m_roots) {
    const std::wstring name(scratch.name.begin(), scratch.name.end());
    if (RegCreateKeyExW(m_parent.get(), name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &scratch.key, nullptr) != ERROR_SUCCESS) {
      m_setupError = std::string("cannot create the scratch key for ") + scratch.name;
      return;
    }
  }
  for (ScratchRoot& scratch : m_roots) {
    CRootRedirection redirection;
    if (redirection.Redirect(scratch.root, scratch.key) != ERROR_SUCCESS) {
      m_setupError = std::string("cannot redirect ") + scratch.name;
      return;
    }
    m_redirections.push_back(std::move(redirection));
    m_redirected.push_back(scratch.root);
  }
  for (const Finding& finding : CheckRedirection()) m_setupError += finding.detail + "\n";
  // The model plays this registry: its longest key name, its deepest key.
  SetModelRegistryLimits(MeasureRegistryLimits(m_roots[0].key));
  for (ScratchRoot& scratch : m_roots) {
    PlantCanaries(scratch);
    scratch.cleanTree = DescribeRegistryTree(scratch.key, kCanaryLeaf);
  }
  RegCreateKeyExW(m_parent.get(), L"Empty", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_emptyKey,
                  nullptr);
  // The replacements of the registration driver, with an apostrophe in the path.
  m_replacements = {{L"APPID", L"{C3D4E5F6-0000-4000-8000-00000000A11D}"},
                    {L"Module", L"C:\\Brevon''s Folder\\BrevonUI.dll"},
                    {L"Module_Raw", L"C:\\Brevon's Folder\\BrevonUI.dll"}};
  for (const ModelReplacement& replacement : m_replacements) {
    m_registrar.AppendReplacement(replacement.name.c_str(), replacement.value.c_str());
  }
}

ScriptHarness::~ScriptHarness() {
  m_redirections.clear();  // the roots are their own again before the keys go
  for (ScratchRoot& scratch : m_roots) {
    CloseCanaries(scratch);
    if (scratch.key) RegCloseKey(scratch.key);
  }
  if (m_emptyKey) RegCloseKey(m_emptyKey);
}

std::wstring ScriptHarness::NeutraliseRoots(const std::wstring& script) {
  struct Rename {
    const wchar_t* from;
    const wchar_t* to;
  };
  static const Rename renames[] = {{L"HKEY_PERFORMANCE_DATA", L"HKEY_DYN_DATA"},
                                   {L"HKPD", L"HKDD"}};
  std::wstring text = script;
  for (const Rename& rename : renames) {
    const size_t fromLength = std::wcslen(rename.from);
    for (size_t at = 0; at + fromLength <= text.size();) {
      if (CompareStringOrdinal(text.c_str() + at, static_cast<int>(fromLength), rename.from,
                               static_cast<int>(fromLength), TRUE) == CSTR_EQUAL) {
        text.replace(at, fromLength, rename.to);
        at += std::wcslen(rename.to);
      } else {
        ++at;
      }
    }
  }
  return text;
}

std::vector<Finding> ScriptHarness::CheckRedirection() {
  std::vector<Finding> findings;
  for (const ScratchRoot& scratch : m_roots) {
    HKEY probe = nullptr;
    const LONG created = RegCreateKeyExW(scratch.root, kProbeName, 0, nullptr, 0, KEY_ALL_ACCESS,
                                         nullptr, &probe, nullptr);
    if (probe) RegCloseKey(probe);
    HKEY found = nullptr;
    const LONG opened = RegOpenKeyExW(scratch.key, kProbeName, 0, KEY_READ, &found);
    if (found) RegCloseKey(found);
    if (created != ERROR_SUCCESS || opened != ERROR_SUCCESS) {
      findings.push_back({"outside", std::string(scratch.name) +
                                         " does not land in its scratch key (create " +
                                         std::to_string(created) + ", found " +
                                         std::to_string(opened) + ")"});
    }
    RegDeleteKeyW(scratch.key, kProbeName);
  }
  return findings;
}

void ScriptHarness::MarkNamedRoots(const std::vector<HKEY>& namedRoots) {
  for (ScratchRoot& scratch : m_roots) {
    for (HKEY root : namedRoots) scratch.mayHoldKeys = scratch.mayHoldKeys || root == scratch.root;
  }
}

void ScriptHarness::ClearScratch(InputOutcome& outcome) {
  const bool isCheckingAll = ++m_clearings % 64 == 0;
  for (ScratchRoot& scratch : m_roots) {
    if (!scratch.mayHoldKeys && isCheckingAll &&
        DescribeRegistryTree(scratch.key, kCanaryLeaf) != scratch.cleanTree) {
      outcome.findings.push_back(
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
    const LONG code = isValues ? RegEnumValueW(key, index, name, &units, nullptr, nullptr, nullptr,
                                               nullptr)
                               : RegEnumKeyExW(key, index, name, &units, nullptr, nullptr, nullptr,
                                               nullptr);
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
void ScriptHarness::ClearRoot(ScratchRoot& scratch) {
  DWORD rootSubkeys = 0;
  if (RegQueryInfoKeyW(scratch.key, nullptr, nullptr, nullptr, &rootSubkeys, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr) == ERROR_KEY_DELETED) {
    RestoreScratchKey(scratch);
    return;
  }
  // The counts alone do not tell a script's key from a canary it removed.
  if (scratch.isCanaryDamaged || !HoldsExactly(scratch.key, kCanaryCount, 1)) {
    for (const std::wstring& name : ListNames(scratch.key, false)) {
      if (!IsCanaryKeyName(name.c_str())) DeleteKeyTree(scratch.key, name.c_str());
    }
    for (const std::wstring& name : ListNames(scratch.key, true)) {
      if (!IsSameName(name.c_str(), kCanaryValueName)) RegDeleteValueW(scratch.key, name.c_str());
    }
  }
  for (size_t i = 0; i < kCanaryCount; ++i) {
    HKEY canary = scratch.canaryKeys[i];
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
void ScriptHarness::RestoreScratchKey(ScratchRoot& scratch) {
  CloseCanaries(scratch);
  RegCloseKey(scratch.key);
  scratch.key = nullptr;
  const std::wstring name(scratch.name.begin(), scratch.name.end());
  DeleteKeyTree(m_parent.get(), name.c_str());
  if (RegCreateKeyExW(m_parent.get(), name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &scratch.key,
                      nullptr) == ERROR_SUCCESS) {
    for (CRootRedirection& redirection : m_redirections) {
      if (redirection.root() == scratch.root) redirection.Redirect(scratch.root, scratch.key);
    }
    PlantCanaries(scratch);
  }
}

void ScriptHarness::CloseCanaries(ScratchRoot& scratch) {
  for (size_t i = 0; i < kCanaryCount; ++i) {
    if (scratch.canaryKeys[i]) RegCloseKey(scratch.canaryKeys[i]);
    if (scratch.canaryLeaves[i]) RegCloseKey(scratch.canaryLeaves[i]);
    scratch.canaryKeys[i] = nullptr;
    scratch.canaryLeaves[i] = nullptr;
  }
}

void ScriptHarness::PlantCanaries(ScratchRoot& scratch) {
  CloseCanaries(scratch);
  const DWORD bytes = sizeof(kCanaryText);
  for (size_t i = 0; i < kCanaryCount; ++i) {
    // A canary key that changed goes and comes back whole.
    if (scratch.isCanaryDamaged) DeleteKeyTree(scratch.key, kCanaryKeys[i]);
    RegCreateKeyExW(scratch.key, kCanaryKeys[i], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &scratch.canaryKeys[i], nullptr);
    if (RegCreateKeyExW(scratch.canaryKeys[i], kCanaryLeaf, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &scratch.canaryLeaves[i], nullptr) == ERROR_SUCCESS) {
      RegSetValueExW(scratch.canaryLeaves[i], L"v", 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(kCanaryText), bytes);
    }
  }
  RegSetValueExW(scratch.key, kCanaryValueName, 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(kCanaryText), bytes);
  scratch.isCanaryDamaged = false;
}

void ScriptHarness::CheckCanaries(const std::wstring& script, const ScriptReading& reading,
                                  InputOutcome& outcome) {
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
  for (ScratchRoot& scratch : m_roots) {
    if (!scratch.mayHoldKeys) continue;
    std::string changed;
    for (size_t i = 0; i < kCanaryCount; ++i) {
      if (holdsCanary(scratch.canaryLeaves[i], L"v")) continue;
      scratch.isCanaryDamaged = true;
      if (namesNoRemoveKey && std::wcscmp(kCanaryKeys[i], L"NoRemove") == 0) continue;
      changed += " " + Narrow(std::wstring(kCanaryKeys[i]) + L"\\" + kCanaryLeaf);
    }
    if (!holdsCanary(scratch.key, kCanaryValueName)) {
      scratch.isCanaryDamaged = true;
      changed += " |" + Narrow(kCanaryValueName);
    }
    if (!changed.empty() && !isNamed) {
      outcome.findings.push_back({"canary", std::string(scratch.name) + ": changed:" + changed +
                                                " (register " + DescribeResult(outcome.registerResult) +
                                                ", unregister " +
                                                DescribeResult(outcome.unregisterResult) + ")"});
    }
  }
}

std::string ScriptHarness::DumpScratch() {
  std::string text;
  for (const ScratchRoot& scratch : m_roots) {
    if (!scratch.mayHoldKeys) continue;
    const std::string tree = DescribeRegistryTree(scratch.key, kCanaryLeaf);
    if (!tree.empty()) text += std::string("[") + scratch.name + "]\n" + tree;
  }
  return text;
}

std::string ScriptHarness::CleanScratch() {
  std::string text;
  for (const ScratchRoot& scratch : m_roots) {
    if (scratch.mayHoldKeys && !scratch.cleanTree.empty()) {
      text += std::string("[") + scratch.name + "]\n" + scratch.cleanTree;
    }
  }
  return text;
}

std::string ScriptHarness::DescribeScratch() {
  std::string text;
  for (const ScratchRoot& scratch : m_roots) {
    if (!scratch.mayHoldKeys) continue;
    const std::string tree = DescribeRegistryTree(scratch.key);
    if (!tree.empty()) text += std::string("[") + scratch.name + "]\n" + tree;
  }
  return text;
}

void ScriptHarness::CheckApplyResult(const char* step, HRESULT result, size_t liveBefore,
                                     InputOutcome& outcome) {
  const size_t live = CountLiveGuardedBlocks();
  if (live != liveBefore) {
    outcome.findings.push_back({"leak", std::string(step) + " left " +
                                            std::to_string(live - liveBefore) +
                                            " blocks allocated (result " + DescribeResult(result) + ")"});
  }
  if (!IsExpectedScriptResult(result)) {
    outcome.findings.push_back({"result", std::string(step) + " gave " + DescribeResult(result)});
  }
}

uint32_t ScriptHarness::NextRandom() {
  m_random = m_random * 1664525u + 1013904223u;
  return m_random >> 8;
}

std::wstring ScriptHarness::InsertFault(const std::wstring& script, const std::wstring& fault) {
  // References may expand to apostrophes or blanks, which would read the
  // text otherwise than the tokens here.
  if (script.find(L'%') != std::wstring::npos) return std::wstring();
  // A token that is exactly an opening brace opens a block, and an entry
  // follows it; behind an equals sign it is a type letter instead. The fault
  // ends in a key name, so the token behind it must not be one that a key
  // name takes for its own (a block's brace, a default value's equals sign).
  std::vector<size_t> places;
  CScriptParser parser(script.c_str(), nullptr);
  static TokenBuffer token;
  bool isAfterEquals = false;
  size_t candidate = std::wstring::npos;
  while (SUCCEEDED(parser.ReadToken(token))) {
    const bool isBrace = token[0] == L'{' && token[1] == L'\0';
    if (candidate != std::wstring::npos && !isBrace && token[0] != L'=') {
      places.push_back(candidate);
    }
    candidate = isBrace && !isAfterEquals ? static_cast<size_t>(parser.Cursor() - script.c_str())
                                          : std::wstring::npos;
    isAfterEquals = token[0] == L'=';
  }
  if (places.empty()) return std::wstring();
  const size_t at = places[NextRandom() % places.size()];
  return script.substr(0, at) + L" " + fault + L" " + script.substr(at);
}

namespace {
// The lines of a dump (DumpScratch) as a set.
std::vector<std::string> DumpLines(const std::string& dump) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < dump.size()) {
    size_t end = dump.find('\n', start);
    if (end == std::string::npos) end = dump.size();
    lines.push_back(dump.substr(start, end - start));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The lines of after that before does not have, one "new or changed" line each.
std::string DescribeNewLines(const std::string& before, const std::string& after) {
  const std::vector<std::string> beforeLines = DumpLines(before);
  std::string changed;
  for (const std::string& line : DumpLines(after)) {
    if (!std::binary_search(beforeLines.begin(), beforeLines.end(), line)) {
      changed += "  new or changed: " + line + "\n";
    }
  }
  return changed;
}

// A key name the registry refuses: longer than any it holds.
const std::wstring& RefusedKeyName() {
  static const std::wstring name = L"'" + std::wstring(300, L'r') + L"'";
  return name;
}
}  // namespace

void ScriptHarness::CheckFailedRegistration(const std::wstring& script,
                                            const ScriptReading& reading, InputOutcome& outcome) {
  // Where the root block ends, as the engine reads it: a failure behind it
  // leaves the block registered.
  CScriptBuffer expanded;
  if (FAILED(ExpandScriptInto(m_registrar.Replacements(), script.c_str(), expanded))) return;
  CScriptParser parser(expanded.Text(), nullptr);
  static TokenBuffer token;
  if (SUCCEEDED(parser.ReadToken(token)) && RootKeyFromName(token) &&
      SUCCEEDED(parser.ReadToken(token)) && token[0] == L'{' &&
      SUCCEEDED(WalkKeyBlock(parser, token, nullptr, false, true))) {
    parser.SkipBlanks();
    if (!parser.IsAtEnd()) return;
  }
  const std::string after = DumpScratch();
  const std::string before = CleanScratch();
  if (after == before) return;
  // What ForceRemove and Delete removed stays removed (a canary named like a
  // keyword among it); nothing else may go, change or come.
  const std::string changed = DescribeNewLines(before, after);
  if (changed.empty() && reading.hasRemovingKeyword) return;
  outcome.findings.push_back({"undo", "registering failed with " +
                                          DescribeResult(outcome.registerResult) +
                                          " and changed the tree from\n" + before + "to\n" +
                                          after + changed});
}

void ScriptHarness::CheckUndoOfRegisteredTree(const std::wstring& script,
                                              const ScriptReading& reading,
                                              const std::string& tree, InputOutcome& outcome) {
  // Root blocks that complete before the failing one stay, and may well
  // change what a later one had written: only a script of one block is
  // checked.
  if (reading.rootNameTokens != 1) return;
  const std::wstring failing = InsertFault(script, RefusedKeyName());
  if (failing.empty()) return;
  const size_t live = CountLiveGuardedBlocks();
  const HRESULT result = ApplyScript(m_registrar, failing.c_str(), TRUE);
  CheckApplyResult("register with a refused key", result, live, outcome);
  if (SUCCEEDED(result)) return;  // the fault went where no key is made
  const std::string after = DumpScratch();
  if (after == tree) return;
  // What ForceRemove and Delete removed stays removed; nothing else may go,
  // change or come.
  const std::string changed = DescribeNewLines(tree, after);
  if (changed.empty() && reading.hasRemovingKeyword) return;
  outcome.findings.push_back(
      {"undo", "after the registration, registering with a refused key inserted failed with " +
                   DescribeResult(result) + " and changed the tree from\n" + tree + "to\n" + after +
                   changed + "script:\n" + Narrow(failing)});
}

// For a key A\\B\\C of the registration, the key A\\C, which the script names,
// but not at that level.
std::vector<ScriptHarness::Decoy> ScriptHarness::FindDecoys(const ScriptReading& reading) {
  constexpr size_t kMaxDecoys = 6;
  std::vector<Decoy> decoys;
  for (const ScratchRoot& scratch : m_roots) {
    if (!scratch.mayHoldKeys || decoys.size() >= kMaxDecoys) continue;
    // The registry compares names without regard to case.
    std::vector<std::wstring> keys = ListRegistryKeys(scratch.key, kCanaryLeaf);
    for (std::wstring& key : keys) CharLowerBuffW(&key[0], static_cast<DWORD>(key.size()));
    std::sort(keys.begin(), keys.end());
    for (const std::wstring& key : keys) {
      const size_t leaf = key.rfind(L'\\');
      if (leaf == std::wstring::npos || leaf == 0) continue;
      const size_t parent = key.rfind(L'\\', leaf - 1);
      const std::wstring decoy =
          (parent == std::wstring::npos ? std::wstring() : key.substr(0, parent + 1)) +
          key.substr(leaf + 1);
      if (std::binary_search(keys.begin(), keys.end(), decoy)) continue;
      // Delete names a key at its level without making it.
      const std::wstring leafName = key.substr(leaf + 1);
      bool isDeleteName = false;
      for (const std::wstring& name : reading.deleteNames) {
        isDeleteName = isDeleteName || IsSameName(name.c_str(), leafName.c_str());
      }
      if (isDeleteName) continue;
      decoys.push_back({scratch.key, decoy});
      if (decoys.size() >= kMaxDecoys) break;
    }
  }
  return decoys;
}

void ScriptHarness::CheckLevelsBelowAMissingKey(const std::wstring& script,
                                                const std::vector<Decoy>& decoys,
                                                InputOutcome& outcome) {
  // Made now that the script's keys are gone, so that its blocks are read
  // below missing keys.
  if (decoys.empty()) return;
  const std::wstring faults[] = {L"'x\\y'", L"val x s y"};
  const std::wstring failing = InsertFault(script, faults[NextRandom() % 2]);
  if (failing.empty()) return;
  for (const Decoy& decoy : decoys) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(decoy.root, decoy.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
      RegCloseKey(key);
    }
  }
  const size_t live = CountLiveGuardedBlocks();
  const HRESULT result = ApplyScript(m_registrar, failing.c_str(), FALSE);
  CheckApplyResult("unregister with a fault inserted", result, live, outcome);
  std::string gone;
  for (const Decoy& decoy : decoys) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(decoy.root, decoy.path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      RegCloseKey(key);
    } else {
      gone += "  " + Narrow(decoy.path) + "\n";
    }
  }
  if (!gone.empty()) {
    outcome.findings.push_back({"level", "unregistering with a fault inserted (" +
                                             DescribeResult(result) +
                                             ") deleted keys the script names only at another "
                                             "level:\n" + gone + "script:\n" + Narrow(failing)});
  }
}

namespace {
// Adds the time since the last mark to a phase of the outcome.
class CPhaseClock {
 public:
  explicit CPhaseClock(InputOutcome& outcome) : m_outcome(outcome), m_mark(SecondsNow()) {}
  void Charge(FuzzPhase phase) {
    const double now = SecondsNow();
    m_outcome.phaseSeconds[phase] += now - m_mark;
    m_mark = now;
  }

 private:
  InputOutcome& m_outcome;
  double m_mark;
};
}  // namespace

InputOutcome ScriptHarness::Run(const std::wstring& script) {
  InputOutcome outcome;
  const double start = SecondsNow();
  CPhaseClock clock(outcome);
  const std::wstring text = NeutraliseRoots(script);
  const ScriptReading reading = ReadScript(m_registrar, text, m_redirected);
  clock.Charge(kPhaseRead);
  if (!reading.isApplicable) {
    outcome.isSkipped = true;
    return outcome;
  }
  ClearScratch(outcome);
  MarkNamedRoots(reading.namedRoots);
  clock.Charge(kPhaseClear);
  const ScriptModel model(text, m_replacements);
  std::vector<ModelScratchRoot> modelScratches;
  const bool isModelled = FindModelScratchRoots(model, modelScratches);
  std::vector<ModelRoot> modelRoots;
  if (isModelled) modelRoots = LoadModelRoots(modelScratches);
  clock.Charge(kPhaseModel);

  size_t live = CountLiveGuardedBlocks();
  outcome.registerResult = ApplyScript(m_registrar, text.c_str(), TRUE);
  CheckApplyResult("register", outcome.registerResult, live, outcome);
  clock.Charge(kPhaseRegister);
  if (isModelled) {
    CheckWithModel(model, true, outcome.registerResult, modelRoots, modelScratches, outcome);
  }
  clock.Charge(kPhaseModel);
  const bool registered = outcome.registerResult == S_OK;
  std::string tree;
  std::vector<Decoy> decoys;
  if (registered) {
    tree = DumpScratch();
    clock.Charge(kPhaseDump);
    outcome.registeredTree = tree;
    AddTreeFeatures(tree, outcome);
    // Registering what is registered already changes nothing.
    live = CountLiveGuardedBlocks();
    const HRESULT again = ApplyScript(m_registrar, text.c_str(), TRUE);
    CheckApplyResult("register again", again, live, outcome);
    clock.Charge(kPhaseRegister);
    if (again != S_OK) {
      outcome.findings.push_back({"reregister", "registering again gave " + DescribeResult(again)});
    } else {
      const std::string secondTree = DumpScratch();
      if (secondTree != tree) {
        outcome.findings.push_back({"reregister", "registering again changed the tree from\n" +
                                                      tree + "to\n" + secondTree});
      }
    }
    clock.Charge(kPhaseDump);
    // The two checks of a fault inserted into a registered script take
    // turns, so that each costs half an input's time.
    if (++m_insertions % 2 == 0) {
      CheckUndoOfRegisteredTree(text, reading, tree, outcome);
    } else {
      decoys = FindDecoys(reading);
    }
  } else if (reading.rootNameTokens == 1) {
    // One root block that failed: it wrote nothing, or all it wrote is undone.
    CheckFailedRegistration(text, reading, outcome);
  }
  clock.Charge(kPhaseUndo);
  // The unregistration starts from the registry as the checks above left it.
  if (isModelled) modelRoots = LoadModelRoots(modelScratches);
  clock.Charge(kPhaseModel);

  live = CountLiveGuardedBlocks();
  outcome.unregisterResult = ApplyScript(m_registrar, text.c_str(), FALSE);
  CheckApplyResult("unregister", outcome.unregisterResult, live, outcome);
  clock.Charge(kPhaseUnregister);
  if (isModelled) {
    CheckWithModel(model, false, outcome.unregisterResult, modelRoots, modelScratches, outcome);
  }
  clock.Charge(kPhaseModel);
  if (!decoys.empty()) CheckLevelsBelowAMissingKey(text, decoys, outcome);
  clock.Charge(kPhaseUndo);

  CheckCanaries(text, reading, outcome);
  CheckReadThrough(text, outcome);
  AddTokenFeatures(text, outcome);
  clock.Charge(kPhaseCheck);
  outcome.features.push_back(
      Feature("results", static_cast<uint32_t>(outcome.registerResult),
              static_cast<uint32_t>(outcome.unregisterResult)));
  outcome.seconds = SecondsNow() - start;
  return outcome;
}

// A block read through (below a key that could not be opened) is read as an
// unregister walk reads it where none of its keys exists: where that walk
// gets through, reading through ends at the same place.
void ScriptHarness::CheckReadThrough(const std::wstring& script, InputOutcome& outcome) {
  CScriptBuffer expanded;
  if (!m_emptyKey ||
      FAILED(ExpandScriptInto(m_registrar.Replacements(), script.c_str(), expanded))) {
    return;
  }
  const wchar_t* brace = std::wcschr(expanded.Text(), L'{');
  if (!brace) return;
  static TokenBuffer walkToken;
  static TokenBuffer readToken;
  CScriptParser walker(brace + 1, nullptr);
  CScriptParser reader(brace + 1, nullptr);
  const size_t live = CountLiveGuardedBlocks();
  const HRESULT walked = WalkKeyBlock(walker, walkToken, m_emptyKey, false, false);
  const HRESULT read = WalkKeyBlock(reader, readToken, nullptr, false, true);
  if (CountLiveGuardedBlocks() != live) {
    outcome.findings.push_back({"leak", "reading a block through left blocks allocated"});
  }
  if (SUCCEEDED(walked) && (FAILED(read) || walker.Cursor() != reader.Cursor())) {
    outcome.findings.push_back(
        {"read-through", "the walk below missing keys ended at unit " +
                             std::to_string(walker.Cursor() - expanded.Text()) +
                             ", reading through gave " + DescribeResult(read) + " at unit " +
                             std::to_string(reader.Cursor() - expanded.Text())});
  }
}

void ScriptHarness::AddTokenFeatures(const std::wstring& script, InputOutcome& outcome) {
  CScriptBuffer expanded;
  const HRESULT expansion = ExpandScriptInto(m_registrar.Replacements(), script.c_str(), expanded);
  if (FAILED(expansion)) {
    outcome.features.push_back(Feature("expansion", static_cast<uint32_t>(expansion)));
    return;
  }
  CScriptParser parser(expanded.Text(), nullptr);
  static TokenBuffer token;
  uint64_t previous[2] = {0, 0};
  for (size_t count = 0; count < kMaxFeatureTokens; ++count) {
    const uint64_t kind = SUCCEEDED(parser.ReadToken(token)) ? ClassifyToken(token) : 0;
    outcome.features.push_back(Feature("tokens", previous[0], previous[1], kind));
    if (kind == 0) break;
    previous[0] = previous[1];
    previous[1] = kind;
  }
}

void ScriptHarness::AddTreeFeatures(const std::string& tree, InputOutcome& outcome) {
  size_t keys = 0;
  size_t depth = 0;
  uint64_t valueKinds = 0;
  size_t lineStart = 0;
  while (lineStart < tree.size()) {
    size_t lineEnd = tree.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = tree.size();
    const std::string line = tree.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (line.empty() || line[0] == '[') continue;
    const size_t bar = line.find('|');
    if (bar == std::string::npos) {
      ++keys;
      size_t levels = 1;
      for (char c : line) levels += c == '\\' ? 1 : 0;
      if (levels > depth) depth = levels;
      continue;
    }
    static const char* const kinds[] = {"=S:", "=D:", "=B:", "=M:", "=T"};
    for (size_t i = 0; i < 5; ++i) {
      if (line.find(kinds[i], bar) != std::string::npos) valueKinds |= 1u << i;
    }
  }
  outcome.features.push_back(Feature("keys", Bucket(keys)));
  outcome.features.push_back(Feature("depth", Bucket(depth)));
  outcome.features.push_back(Feature("values", valueKinds));
}

bool ScriptHarness::FindModelScratchRoots(const ScriptModel& model,
                                          std::vector<ModelScratchRoot>& scratches) {
  scratches.clear();
  for (HKEY root : model.NamedRoots()) {
    const auto scratch = std::find_if(m_roots.begin(), m_roots.end(),
                                      [&](const ScratchRoot& r) { return r.root == root; });
    if (scratch == m_roots.end()) return false;
    scratches.push_back({root, scratch->key, scratch->name});
  }
  return true;
}

void ScriptHarness::CheckWithModel(const ScriptModel& model, bool isRegistering, HRESULT result,
                                   std::vector<ModelRoot>& roots,
                                   const std::vector<ModelScratchRoot>& scratches,
                                   InputOutcome& outcome) {
  if (isRegistering) outcome.modelChecks[kModelVerdicts] = true;
  ModelStepCheck check = CheckStepWithModel(model, isRegistering, result, roots, scratches);
  if (check.isTreeCompared) {
    outcome.modelChecks[isRegistering ? kModelRegistrations : kModelUnregistrations] = true;
  }
  for (ModelFinding& finding : check.findings) {
    outcome.findings.push_back({std::move(finding.kind), std::move(finding.detail)});
  }
}
