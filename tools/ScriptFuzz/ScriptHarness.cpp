#include "ScriptHarness.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "GuardedHeap.h"
#include "registrar/ApplyScript.h"
#include "registrar/RegistrarHooks.h"
#include "registrar/ReplacementMap.h"
#include "registrar/ScriptParser.h"
#include "registrar/ScriptWalker.h"
#include "support/RegistrySnapshot.h"
#include "support/ScriptRoundTrip.h"

namespace {

constexpr wchar_t kScratchParent[] = L"Software\\BrevonTests";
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

// Frees an expanded text through the engine's hook.
class CExpandedText {
 public:
  CExpandedText() noexcept = default;
  ~CExpandedText() { FreeTaskMemory(m_text); }
  CExpandedText(const CExpandedText&) = delete;
  CExpandedText& operator=(const CExpandedText&) = delete;
  LPOLESTR* put() noexcept { return &m_text; }
  LPCOLESTR get() const noexcept { return m_text; }

 private:
  LPOLESTR m_text = nullptr;
};

// Registering ignores whether a Delete entry's key could be deleted;
// unregistering opens it as a key entry and reports an open that fails for
// other reasons than a missing key. A name the registry refuses (too long for
// it) so registers but does not unregister.
bool IsRefusedDeleteName(HRESULT unregisterResult, const ScriptReading& reading) {
  if (unregisterResult != HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)) return false;
  for (const std::wstring& name : reading.deleteNames) {
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, KEY_READ, &key);
    if (key) RegCloseKey(key);
    if (opened == ERROR_INVALID_PARAMETER) return true;
  }
  return false;
}

}  // namespace

std::string DescribeResult(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

std::wstring ScriptHarness::ScratchPath(const std::wstring& scratchName) {
  return std::wstring(kScratchParent) + L"\\" + scratchName;
}

ScriptHarness::ScriptHarness(const std::wstring& scratchName) : m_path(ScratchPath(scratchName)) {
  m_roots = {{HKEY_CLASSES_ROOT, "HKCR", nullptr, true},  {HKEY_CURRENT_USER, "HKCU", nullptr, true},
             {HKEY_LOCAL_MACHINE, "HKLM", nullptr, true}, {HKEY_USERS, "HKU", nullptr, true},
             {HKEY_DYN_DATA, "HKDD", nullptr, true},      {HKEY_CURRENT_CONFIG, "HKCC", nullptr, true}};
  RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
  if (RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &m_parent, nullptr) != ERROR_SUCCESS) {
    m_setupError = "cannot create the scratch key";
    return;
  }
  // Every scratch key exists before the first root (HKEY_CURRENT_USER among
  // them) is redirected.
  for (ScratchRoot& scratch : m_roots) {
    const std::wstring name(scratch.name, scratch.name + std::strlen(scratch.name));
    if (RegCreateKeyExW(m_parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &scratch.key, nullptr) != ERROR_SUCCESS) {
      m_setupError = std::string("cannot create the scratch key for ") + scratch.name;
      return;
    }
  }
  for (ScratchRoot& scratch : m_roots) {
    if (RegOverridePredefKey(scratch.root, scratch.key) != ERROR_SUCCESS) {
      m_setupError = std::string("cannot redirect ") + scratch.name;
      return;
    }
    m_redirected.push_back(scratch.root);
  }
  for (const Finding& finding : CheckRedirection()) m_setupError += finding.detail + "\n";
  // The replacements of the registration driver, with an apostrophe in the path.
  m_registrar.AppendReplacement(L"APPID", L"{C3D4E5F6-0000-4000-8000-00000000A11D}");
  m_registrar.AppendReplacement(L"Module", L"C:\\Brevon''s Folder\\BrevonUI.dll");
  m_registrar.AppendReplacement(L"Module_Raw", L"C:\\Brevon's Folder\\BrevonUI.dll");
}

ScriptHarness::~ScriptHarness() {
  for (HKEY root : m_redirected) RegOverridePredefKey(root, nullptr);
  for (ScratchRoot& scratch : m_roots) {
    if (scratch.key) RegCloseKey(scratch.key);
  }
  if (m_parent) RegCloseKey(m_parent);
  RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, kScratchParent);  // only when no one else uses it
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
    if (!scratch.mayHoldKeys && isCheckingAll) {
      DWORD subkeys = 0;
      DWORD values = 0;
      RegQueryInfoKeyW(scratch.key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                       nullptr, nullptr, nullptr, nullptr);
      if (subkeys != 0 || values != 0) {
        outcome.findings.push_back(
            {"outside", std::string(scratch.name) + " holds keys or values that no input named"});
        scratch.mayHoldKeys = true;
      }
    }
    if (scratch.mayHoldKeys && RegDeleteTreeW(scratch.key, nullptr) == ERROR_KEY_DELETED) {
      RestoreScratchKey(scratch);
    }
    scratch.mayHoldKeys = false;
  }
}

// A script deleted the scratch key itself (the canary has told): a new one
// takes its place, so that the run goes on.
void ScriptHarness::RestoreScratchKey(ScratchRoot& scratch) {
  RegCloseKey(scratch.key);
  scratch.key = nullptr;
  const std::wstring name(scratch.name, scratch.name + std::strlen(scratch.name));
  if (RegCreateKeyExW(m_parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &scratch.key,
                      nullptr) == ERROR_SUCCESS) {
    RegOverridePredefKey(scratch.root, scratch.key);
  }
}

void ScriptHarness::PlantCanaries() {
  const DWORD bytes = sizeof(kCanaryText);
  for (const ScratchRoot& scratch : m_roots) {
    if (!scratch.mayHoldKeys) continue;
    for (const wchar_t* name : kCanaryKeys) {
      const std::wstring path = std::wstring(name) + L"\\" + kCanaryLeaf;
      HKEY canary = nullptr;
      if (RegCreateKeyExW(scratch.key, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &canary,
                          nullptr) == ERROR_SUCCESS) {
        RegSetValueExW(canary, L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(kCanaryText), bytes);
        RegCloseKey(canary);
      }
    }
    RegSetValueExW(scratch.key, kCanaryValueName, 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(kCanaryText), bytes);
  }
}

void ScriptHarness::CheckCanaries(const std::wstring& script, const ScriptReading& reading,
                                  InputOutcome& outcome) {
  const size_t markLength = std::wcslen(kCanaryMark);
  for (size_t at = 0; at + markLength <= script.size(); ++at) {
    if (CompareStringOrdinal(script.c_str() + at, static_cast<int>(markLength), kCanaryMark,
                             static_cast<int>(markLength), TRUE) == CSTR_EQUAL) {
      return;
    }
  }
  bool namesNoRemoveKey = false;
  for (const std::wstring& name : reading.noRemoveNames) {
    namesNoRemoveKey = namesNoRemoveKey || lstrcmpiW(name.c_str(), L"NoRemove") == 0;
  }
  auto holdsCanary = [](HKEY key, const wchar_t* path, const wchar_t* valueName) {
    wchar_t text[16];
    DWORD bytes = sizeof(text);
    return RegGetValueW(key, path, valueName, RRF_RT_REG_SZ, nullptr, text, &bytes) ==
               ERROR_SUCCESS &&
           std::wcscmp(text, kCanaryText) == 0;
  };
  for (const ScratchRoot& scratch : m_roots) {
    if (!scratch.mayHoldKeys) continue;
    std::string changed;
    for (const wchar_t* name : kCanaryKeys) {
      if (namesNoRemoveKey && std::wcscmp(name, L"NoRemove") == 0) continue;
      const std::wstring path = std::wstring(name) + L"\\" + kCanaryLeaf;
      if (!holdsCanary(scratch.key, path.c_str(), L"v")) changed += " " + Narrow(path);
    }
    if (!holdsCanary(scratch.key, nullptr, kCanaryValueName)) changed += " |" + Narrow(kCanaryValueName);
    if (!changed.empty()) {
      outcome.findings.push_back({"canary", std::string(scratch.name) + ": changed:" + changed +
                                                " (register " + DescribeResult(outcome.registerResult) +
                                                ", unregister " +
                                                DescribeResult(outcome.unregisterResult) + ")"});
    }
  }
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

InputOutcome ScriptHarness::Run(const std::wstring& script) {
  InputOutcome outcome;
  const double start = SecondsNow();
  const std::wstring text = NeutraliseRoots(script);
  const ScriptReading reading = ReadScript(m_registrar, text, m_redirected);
  if (!reading.isApplicable) {
    outcome.isSkipped = true;
    return outcome;
  }
  ClearScratch(outcome);
  MarkNamedRoots(reading.namedRoots);
  PlantCanaries();

  size_t live = CountLiveGuardedBlocks();
  outcome.registerResult = ApplyScript(m_registrar, text.c_str(), TRUE);
  CheckApplyResult("register", outcome.registerResult, live, outcome);
  const bool registered = outcome.registerResult == S_OK;
  if (registered) {
    const std::string tree = DescribeScratch();
    outcome.registeredTree = tree;
    AddTreeFeatures(tree, outcome);
    // Registering what is registered already changes nothing.
    live = CountLiveGuardedBlocks();
    const HRESULT again = ApplyScript(m_registrar, text.c_str(), TRUE);
    CheckApplyResult("register again", again, live, outcome);
    if (again != S_OK) {
      outcome.findings.push_back({"reregister", "registering again gave " + DescribeResult(again)});
    } else {
      const std::string secondTree = DescribeScratch();
      if (secondTree != tree) {
        outcome.findings.push_back({"reregister", "registering again changed the tree from\n" +
                                                      tree + "to\n" + secondTree});
      }
    }
  }

  live = CountLiveGuardedBlocks();
  outcome.unregisterResult = ApplyScript(m_registrar, text.c_str(), FALSE);
  CheckApplyResult("unregister", outcome.unregisterResult, live, outcome);
  if (registered && outcome.unregisterResult != S_OK) {
    // The unregistration stopped early: what it left is no finding of its own.
    if (!IsRefusedDeleteName(outcome.unregisterResult, reading)) {
      outcome.findings.push_back({"unregister", "registered, but unregistering gave " +
                                                    DescribeResult(outcome.unregisterResult)});
    }
  } else if (registered) {
    for (const ScratchRoot& scratch : m_roots) {
      if (!scratch.mayHoldKeys) continue;
      for (const std::wstring& key : FindUnexpectedKeys(scratch.key, reading)) {
        const size_t leaf = key.find_last_of(L'\\');
        if (leaf != std::wstring::npos && key.compare(leaf + 1, std::wstring::npos, kCanaryLeaf) == 0) {
          continue;
        }
        outcome.findings.push_back({"leftover", std::string(scratch.name) + "\\" + Narrow(key)});
      }
    }
  }

  CheckCanaries(text, reading, outcome);
  CheckReadThrough(text, outcome);
  AddTokenFeatures(text, outcome);
  outcome.features.push_back(
      Feature("results", static_cast<uint32_t>(outcome.registerResult),
              static_cast<uint32_t>(outcome.unregisterResult)));
  outcome.seconds = SecondsNow() - start;
  return outcome;
}

// Reading a block through without the registry ends where the unregister
// walk in recovery ends, with the same result.
void ScriptHarness::CheckReadThrough(const std::wstring& script, InputOutcome& outcome) {
  CExpandedText expanded;
  if (FAILED(ExpandScript(m_registrar.Replacements(), script.c_str(), expanded.put()))) return;
  const wchar_t* brace = std::wcschr(expanded.get(), L'{');
  if (!brace) return;
  static TokenBuffer walkToken;
  static TokenBuffer skipToken;
  CScriptParser walker(brace + 1, nullptr);
  CScriptParser skipper(brace + 1, nullptr);
  const size_t live = CountLiveGuardedBlocks();
  const HRESULT walked = WalkKeyBlock(walker, walkToken, nullptr, false, true);
  const HRESULT skipped = SkipKeyBlock(skipper, skipToken);
  if (CountLiveGuardedBlocks() != live) {
    outcome.findings.push_back({"leak", "the recovery walk left blocks allocated"});
  }
  if (walked != skipped || walker.Cursor() != skipper.Cursor()) {
    outcome.findings.push_back(
        {"read-through", "the recovery walk gave " + DescribeResult(walked) + " at unit " +
                             std::to_string(walker.Cursor() - expanded.get()) +
                             ", reading through gave " + DescribeResult(skipped) + " at unit " +
                             std::to_string(skipper.Cursor() - expanded.get())});
  }
}

void ScriptHarness::AddTokenFeatures(const std::wstring& script, InputOutcome& outcome) {
  CExpandedText expanded;
  const HRESULT expansion = ExpandScript(m_registrar.Replacements(), script.c_str(), expanded.put());
  if (FAILED(expansion)) {
    outcome.features.push_back(Feature("expansion", static_cast<uint32_t>(expansion)));
    return;
  }
  CScriptParser parser(expanded.get(), nullptr);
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
