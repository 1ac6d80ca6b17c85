// Scripts generated from the grammar, some mutated at random, registered and
// unregistered in a scratch tree. BREVON_SCRIPT_SEED=<n> replays a run.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "registrar/RegObject.h"
#include "registrar/ScriptParser.h"
#include "registrar/ScriptWalker.h"
#include "support/AllocationHooks.h"
#include "support/RegistrySnapshot.h"
#include "support/ScratchRegistry.h"

namespace {

constexpr int kScriptCount = 3000;
constexpr int kMaxDepth = 4;

// The roots the test redirects; a script that names another one is not applied.
const HKEY kScratchRoots[] = {HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE, HKEY_USERS,
                              HKEY_CURRENT_CONFIG, HKEY_DYN_DATA};

uint32_t BaseSeed() {
  if (const char* seed = std::getenv("BREVON_SCRIPT_SEED")) {
    return static_cast<uint32_t>(std::strtoul(seed, nullptr, 10));
  }
  return static_cast<uint32_t>(GetTickCount64() ^ (GetCurrentProcessId() << 16));
}

class ScriptGenerator {
 public:
  explicit ScriptGenerator(uint32_t seed) : m_random(seed) {}

  std::wstring Generate() {
    static const wchar_t* const roots[] = {L"HKCR", L"hkcr", L"HKEY_CLASSES_ROOT", L"HKLM",
                                           L"HKEY_Local_Machine", L"HKU", L"HKCC", L"hkdd"};
    std::wstring script = Blank();
    const int blocks = 1 + Pick(3);
    for (int i = 0; i < blocks; ++i) {
      script += PickOf(roots) + Blank() + L"{";
      AppendBody(script, 1);
      script += Blank() + L"}" + Blank();
    }
    if (Chance(50)) Mutate(script);
    return script;
  }

 private:
  int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(m_random); }
  bool Chance(int percent) { return Pick(100) < percent; }
  template <size_t N>
  std::wstring PickOf(const wchar_t* const (&choices)[N]) {
    return choices[Pick(static_cast<int>(N))];
  }

  std::wstring Blank() {
    static const wchar_t* const blanks[] = {L" ", L" ", L" ", L"\r\n\t", L"\t", L"  \n"};
    return PickOf(blanks);
  }

  // A keyword in any letter case, sometimes quoted.
  std::wstring Keyword(const wchar_t* word) {
    std::wstring text = word;
    for (wchar_t& c : text) {
      if (Chance(30)) c = static_cast<wchar_t>(iswupper(c) ? towlower(c) : towupper(c));
    }
    return Chance(10) ? L"'" + text + L"'" : text;
  }

  std::wstring KeyName() {
    static const wchar_t* const names[] = {
        L"A",     L"a",         L"Bee",    L"Sub",       L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}",
        L"CLSID", L"Interface", L"AppID",  L"x.y",       L"'with blank'",
        L"'it''s'", L"'{'",     L"%APPID%", L"Key%%",    L"'='"};
    return PickOf(names);
  }

  std::wstring ValueText(wchar_t letter) {
    // No empty texts: see ReadScript.
    static const wchar_t* const strings[] = {L"plain", L"'two words'", L"'it''s'", L"'%MODULE%'",
                                             L"%APPID%", L"'{braces} = too'"};
    static const wchar_t* const numbers[] = {L"0", L"42", L"4294967295", L"&H1F"};
    static const wchar_t* const bytes[] = {L"0aff", L"00112233445566778899"};
    static const wchar_t* const lists[] = {L"'a\\0b'", L"one", L"'x\\0\\0y'"};
    switch (letter) {
      case L'D':
        return PickOf(numbers);
      case L'B':
        return PickOf(bytes);
      case L'M':
        return PickOf(lists);
      default:
        return PickOf(strings);
    }
  }

  std::wstring ValueClause() {
    static const wchar_t letters[] = {L'S', L'S', L'D', L'B', L'M'};
    const wchar_t letter = letters[Pick(5)];
    const wchar_t written = Chance(50) ? letter : static_cast<wchar_t>(towlower(letter));
    return Blank() + L"=" + Blank() + std::wstring(1, written) + Blank() + ValueText(letter);
  }

  void AppendBody(std::wstring& script, int depth) {
    static const wchar_t* const valueNames[] = {L"v", L"V", L"'name with blank'", L"'a\\b'",
                                                L"ThreadingModel"};
    const int entries = Pick(kMaxDepth + 2 - depth);
    for (int i = 0; i < entries; ++i) {
      script += Blank();
      const int kind = Pick(8);
      if (kind < 5) {  // key entry
        const int prefix = Pick(10);
        if (prefix >= 5 && prefix != 7) script += Keyword(L"ForceRemove") + Blank();
        if (prefix >= 7) script += Keyword(L"NoRemove") + Blank();
        script += KeyName();
        if (Chance(35)) script += ValueClause();
        if (depth < kMaxDepth && Chance(45)) {
          script += Blank() + L"{";
          AppendBody(script, depth + 1);
          script += Blank() + L"}";
        }
      } else if (kind < 7) {  // value entry
        if (Chance(25)) script += Keyword(L"NoRemove") + Blank();
        script += Keyword(L"Val") + Blank() + PickOf(valueNames) + ValueClause();
      } else {  // Delete entry
        script += Keyword(L"Delete") + Blank() + KeyName();
        if (Chance(25)) script += ValueClause();
      }
    }
  }

  void Mutate(std::wstring& script) {
    static const wchar_t alphabet[] = L"{}='\\% \t\r\nSDBMxv0";
    const int changes = 1 + Pick(3);
    for (int i = 0; i < changes && !script.empty(); ++i) {
      const size_t at = static_cast<size_t>(Pick(static_cast<int>(script.size())));
      switch (Pick(4)) {
        case 0:
          script.erase(at, 1 + Pick(4));
          break;
        case 1:
          script.insert(at, 1, alphabet[Pick(static_cast<int>(std::size(alphabet) - 1))]);
          break;
        case 2:
          script.insert(at, script.substr(static_cast<size_t>(Pick(static_cast<int>(script.size()))),
                                          1 + Pick(12)));
          break;
        default:
          script.resize(at);
          break;
      }
    }
  }

  std::mt19937 m_random;
};

// What the engine will read of a script: whether it may be applied here, and
// the names that stand right behind a NoRemove. An expansion that fails
// touches no key, so such a script is applied as it is.
struct ScriptReading {
  bool isApplicable = true;
  std::vector<std::wstring> noRemoveNames;
};

ScriptReading ReadScript(const CRegObject& registrar, const std::wstring& script) {
  ScriptReading reading;
  LPOLESTR expanded = nullptr;
  if (FAILED(ExpandScript(registrar.Replacements(), script.c_str(), &expanded))) return reading;
  CScriptParser parser(expanded, nullptr);
  static TokenBuffer token;
  bool afterNoRemove = false;
  while (SUCCEEDED(parser.ReadToken(token))) {
    const HKEY root = RootKeyFromName(token);
    if (root && std::find(std::begin(kScratchRoots), std::end(kScratchRoots), root) ==
                    std::end(kScratchRoots)) {
      reading.isApplicable = false;
    }
    if (afterNoRemove) reading.noRemoveNames.push_back(token);
    afterNoRemove = lstrcmpiW(token, L"NoRemove") == 0;
  }
  CoTaskMemFree(expanded);
  return reading;
}

bool IsExpectedResult(HRESULT result) {
  return result == S_OK || result == DISP_E_EXCEPTION || result == E_FAIL ||
         result == DISP_E_TYPEMISMATCH || result == DISP_E_OVERFLOW ||
         (FAILED(result) && HRESULT_FACILITY(result) == FACILITY_WIN32);
}

// Keys left after unregistering that neither stand behind a NoRemove nor
// hold such a key below them.
std::vector<std::wstring> FindUnexpectedKeys(HKEY root, const ScriptReading& reading) {
  const std::vector<std::wstring> keys = ListRegistryKeys(root);
  std::vector<std::wstring> unexpected;
  for (const std::wstring& key : keys) {
    const std::wstring leaf = key.substr(key.find_last_of(L'\\') + 1);
    bool isKept = false;
    for (const std::wstring& name : reading.noRemoveNames) {
      isKept = isKept || lstrcmpiW(name.c_str(), leaf.c_str()) == 0;
    }
    for (const std::wstring& other : keys) {
      isKept = isKept || other.rfind(key + L"\\", 0) == 0;
    }
    if (!isKept) unexpected.push_back(key);
  }
  return unexpected;
}

TEST(ScriptRandom, GeneratedAndMutatedScriptsRegisterAndUnregisterCleanly) {
  const uint32_t baseSeed = BaseSeed();
  std::vector<std::unique_ptr<ScratchRegistryRoot>> scratches;
  for (HKEY root : kScratchRoots) scratches.push_back(std::make_unique<ScratchRegistryRoot>(root));
  // Every redirected root really lands in its scratch key.
  for (size_t i = 0; i < scratches.size(); ++i) {
    HKEY probe = nullptr;
    ASSERT_EQ(RegCreateKeyExW(kScratchRoots[i], L"Probe", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &probe, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(probe);
    ASSERT_TRUE(RegistryKeyExists(scratches[i]->key(), L"Probe")) << i;
    RegDeleteTreeW(scratches[i]->key(), nullptr);
  }

  CRegObject registrar;
  ASSERT_EQ(registrar.AppendReplacement(L"MODULE", L"C:\\Brevon''s Folder\\BrevonUI.dll"), S_OK);
  ASSERT_EQ(registrar.AppendReplacement(L"APPID", L"{C3D4E5F6-0000-4000-8000-00000000A11D}"), S_OK);
  DWORD handlesBefore = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handlesBefore);

  int registered = 0;
  int applied = 0;
  for (int i = 0; i < kScriptCount && !HasFailure(); ++i) {
    const uint32_t seed = baseSeed + static_cast<uint32_t>(i);
    const std::wstring script = ScriptGenerator(seed).Generate();
    const ScriptReading reading = ReadScript(registrar, script);
    if (!reading.isApplicable) continue;
    ++applied;
    SCOPED_TRACE("BREVON_SCRIPT_SEED=" + std::to_string(baseSeed) + ", script " +
                 std::to_string(i) + " (seed " + std::to_string(seed) + "):\n" + Narrow(script));
    for (auto& scratch : scratches) RegDeleteTreeW(scratch->key(), nullptr);

    AllocationHooks hooks;
    const HRESULT registerResult = ApplyScript(registrar, script.c_str(), TRUE);
    EXPECT_TRUE(IsExpectedResult(registerResult)) << std::hex << registerResult;
    EXPECT_EQ(hooks.LiveBlocks(), 0u);
    const HRESULT unregisterResult = ApplyScript(registrar, script.c_str(), FALSE);
    EXPECT_TRUE(IsExpectedResult(unregisterResult)) << std::hex << unregisterResult;
    EXPECT_EQ(hooks.LiveBlocks(), 0u);
    if (registerResult != S_OK) continue;

    ++registered;
    EXPECT_EQ(unregisterResult, S_OK) << std::hex << unregisterResult;
    for (size_t r = 0; r < scratches.size(); ++r) {
      for (const std::wstring& key : FindUnexpectedKeys(scratches[r]->key(), reading)) {
        ADD_FAILURE() << "left behind in root " << r << ": " << Narrow(key);
      }
    }
  }
  DWORD handlesAfter = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handlesAfter);
  EXPECT_EQ(handlesAfter, handlesBefore);
  // The generator must keep producing scripts worth the name.
  if (!HasFailure()) {
    EXPECT_GT(applied, kScriptCount * 9 / 10);
    EXPECT_GT(registered, kScriptCount / 3);
  }
  std::printf("seed %u: %d scripts applied, %d registered\n", baseSeed, applied, registered);
}

TEST(ScriptRandom, ReadingThroughABlockMatchesTheRecoveryWalk) {
  const uint32_t baseSeed = BaseSeed();
  CRegObject registrar;
  ASSERT_EQ(registrar.AppendReplacement(L"MODULE", L"C:\\x.dll"), S_OK);
  ASSERT_EQ(registrar.AppendReplacement(L"APPID", L"{C3D4E5F6-0000-4000-8000-00000000A11D}"), S_OK);
  static TokenBuffer walkToken;
  static TokenBuffer skipToken;
  for (int i = 0; i < kScriptCount && !HasFailure(); ++i) {
    const uint32_t seed = baseSeed + static_cast<uint32_t>(i);
    const std::wstring script = ScriptGenerator(seed).Generate();
    LPOLESTR expanded = nullptr;
    if (FAILED(ExpandScript(registrar.Replacements(), script.c_str(), &expanded))) continue;
    // From behind the first opening brace: the recovery walk touches no key.
    if (const wchar_t* brace = std::wcschr(expanded, L'{')) {
      CScriptParser walker(brace + 1, nullptr);
      CScriptParser skipper(brace + 1, nullptr);
      const HRESULT walked = WalkKeyBlock(walker, walkToken, nullptr, false, true);
      EXPECT_EQ(SkipKeyBlock(skipper, skipToken), walked)
          << "BREVON_SCRIPT_SEED=" << baseSeed << ", script " << i << ":\n" << Narrow(script);
      EXPECT_EQ(skipper.Cursor(), walker.Cursor())
          << "BREVON_SCRIPT_SEED=" << baseSeed << ", script " << i << ":\n" << Narrow(script);
    }
    CoTaskMemFree(expanded);
  }
}

}  // namespace
