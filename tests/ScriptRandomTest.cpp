// Scripts generated from the grammar, some mutated at random, registered and
// unregistered in a scratch tree and compared with the script model. The
// suite runs fixed seeds; BREVON_SCRIPT_SEED=<n> replays a run, and
// BREVON_SCRIPT_SEED=random runs a fresh seed (printed).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "registrar/ApplyScript.h"
#include "registrar/RegObject.h"
#include "registrar/ScriptParser.h"
#include "support/AllocationSweep.h"
#include "support/KeyBlockWalk.h"
#include "support/ProcessHandles.h"
#include "support/RegistrySnapshot.h"
#include "support/ScratchRegistry.h"
#include "support/ScriptGenerator.h"
#include "support/ScriptModel.h"
#include "support/ScriptRoundTrip.h"

namespace {

constexpr int kScriptCount = 3000;

// The roots the test redirects; a script that names another one is not applied.
const std::vector<HKEY> kScratchRoots = {HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE, HKEY_USERS,
                                         HKEY_CURRENT_CONFIG, HKEY_DYN_DATA};

// The seed of the suite's runs.
constexpr uint32_t kFixedSeed = 20261224;

uint32_t BaseSeed() {
  const char* seed = std::getenv("BREVON_SCRIPT_SEED");
  if (!seed || !*seed) return kFixedSeed;
  if (std::strcmp(seed, "random") == 0) {
    return static_cast<uint32_t>(GetTickCount64() ^ (GetCurrentProcessId() << 16));
  }
  return static_cast<uint32_t>(std::strtoul(seed, nullptr, 10));
}

const std::vector<ModelReplacement> kReplacements = {
    {L"MODULE", L"C:\\Brevon''s Folder\\BrevonUI.dll"},
    {L"APPID", L"{C3D4E5F6-0000-4000-8000-00000000A11D}"}};

// The model's trees of the scratch roots, read from the registry.
std::vector<ModelRoot> LoadModelRoots(
    const std::vector<std::unique_ptr<ScratchRegistryRoot>>& scratches) {
  std::vector<ModelRoot> roots;
  for (size_t i = 0; i < scratches.size(); ++i) {
    roots.push_back({kScratchRoots[i], LoadModelTree(scratches[i]->key())});
  }
  return roots;
}

void ExpectModelTrees(const std::vector<ModelRoot>& roots,
                      const std::vector<std::unique_ptr<ScratchRegistryRoot>>& scratches,
                      const char* step) {
  for (size_t i = 0; i < scratches.size(); ++i) {
    const std::string differences = DescribeTreeDifferences(
        DescribeModelTree(roots[i].tree), DescribeRegistryTree(scratches[i]->key()));
    EXPECT_EQ(differences, "") << step << " root " << i;
  }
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
  for (const ModelReplacement& replacement : kReplacements) {
    ASSERT_EQ(registrar.AppendReplacement(replacement.name.c_str(), replacement.value.c_str()),
              S_OK);
  }
  // The sweep fails nothing; it counts what each script leaves allocated.
  AllocationSweep sweep(0);
  // Some handles are opened for good on first use (the number conversion's,
  // GoogleTest's per-thread traces, the sweep's first armed run): one round of
  // what each script goes through comes before the count.
  {
    SCOPED_TRACE("warm-up");
    const wchar_t warmUp[] = L"HKCR { W = d 1 { val v = s x val b = b 00 val m = m a } }";
    ASSERT_EQ(sweep.Run([&] { return ApplyScript(registrar, warmUp, TRUE); }), S_OK);
    ASSERT_EQ(sweep.Run([&] { return ApplyScript(registrar, warmUp, FALSE); }), S_OK);
  }
  const size_t handlesBefore = CountOpenHandles();

  int registered = 0;
  int applied = 0;
  int compared = 0;  // unregistered as the model says
  for (int i = 0; i < kScriptCount && !HasFailure(); ++i) {
    const uint32_t seed = baseSeed + static_cast<uint32_t>(i);
    const std::wstring script = ScriptGenerator(seed).Generate();
    const ScriptReading reading = ReadScript(registrar, script, kScratchRoots);
    if (!reading.isApplicable) continue;
    ++applied;
    SCOPED_TRACE("BREVON_SCRIPT_SEED=" + std::to_string(baseSeed) + ", script " +
                 std::to_string(i) + " (seed " + std::to_string(seed) + "):\n" + Narrow(script));
    for (auto& scratch : scratches) RegDeleteTreeW(scratch->key(), nullptr);

    const ScriptModel model(script, kReplacements);
    std::vector<ModelRoot> roots = LoadModelRoots(scratches);
    const HRESULT registerResult =
        sweep.Run([&] { return ApplyScript(registrar, script.c_str(), TRUE); });
    EXPECT_TRUE(IsExpectedScriptResult(registerResult)) << std::hex << registerResult;
    EXPECT_EQ(sweep.Outstanding(), 0u);
    bool isTreeComparable = false;
    EXPECT_EQ(CompareRegistrationResult(model, registerResult, roots, isTreeComparable), "");
    if (isTreeComparable) ExpectModelTrees(roots, scratches, "registering");
    roots = LoadModelRoots(scratches);
    const HRESULT unregisterResult =
        sweep.Run([&] { return ApplyScript(registrar, script.c_str(), FALSE); });
    EXPECT_TRUE(IsExpectedScriptResult(unregisterResult)) << std::hex << unregisterResult;
    EXPECT_EQ(sweep.Outstanding(), 0u);
    EXPECT_EQ(CompareUnregistrationResult(model, unregisterResult, roots, isTreeComparable), "");
    if (isTreeComparable) {
      ++compared;
      ExpectModelTrees(roots, scratches, "unregistering");
    }
    if (registerResult == S_OK) ++registered;
  }
  EXPECT_EQ(CountOpenHandles(), handlesBefore);
  // The generator must keep producing scripts worth the name.
  if (!HasFailure()) {
    EXPECT_GT(applied, kScriptCount * 9 / 10);
    EXPECT_GT(registered, kScriptCount / 3);
    EXPECT_GT(compared, applied * 9 / 10);
  }
  std::printf("seed %u: %d scripts applied, %d registered, %d compared with the model\n",
              baseSeed, applied, registered, compared);
}

// A block read through (below a key that could not be opened) is read as an
// unregister walk reads it where none of its keys exists: where that walk
// gets through, reading through ends at the same place.
TEST(ScriptRandom, ReadingThroughABlockEndsWhereTheWalkBelowMissingKeysEnds) {
  const uint32_t baseSeed = BaseSeed();
  std::printf("seed %u\n", baseSeed);
  CRegObject registrar;
  for (const ModelReplacement& replacement : kReplacements) {
    ASSERT_EQ(registrar.AppendReplacement(replacement.name.c_str(), replacement.value.c_str()),
              S_OK);
  }
  ScratchRegistryRoot empty;
  static TokenBuffer walkToken;
  static TokenBuffer readToken;
  for (int i = 0; i < kScriptCount && !HasFailure(); ++i) {
    const uint32_t seed = baseSeed + static_cast<uint32_t>(i);
    const std::wstring script = ScriptGenerator(seed).Generate();
    LPOLESTR expanded = nullptr;
    if (FAILED(ExpandScript(registrar.Replacements(), script.c_str(), &expanded))) continue;
    if (const wchar_t* brace = std::wcschr(expanded, L'{')) {
      CScriptParser walker(brace + 1, nullptr);
      CScriptParser reader(brace + 1, nullptr);
      if (SUCCEEDED(WalkKeyBlock(walker, walkToken, empty.key(), false, false))) {
        EXPECT_EQ(WalkKeyBlock(reader, readToken, nullptr, false, true), S_OK)
            << "BREVON_SCRIPT_SEED=" << baseSeed << ", script " << i << ":\n" << Narrow(script);
        EXPECT_EQ(reader.Cursor(), walker.Cursor())
            << "BREVON_SCRIPT_SEED=" << baseSeed << ", script " << i << ":\n" << Narrow(script);
      }
      EXPECT_EQ(DescribeRegistryTree(empty.key()), "");
    }
    CoTaskMemFree(expanded);
  }
}

}  // namespace
