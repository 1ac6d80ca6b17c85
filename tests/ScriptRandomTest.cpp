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
#include "support/RegistrySnapshot.h"
#include "support/ScratchRegistry.h"
#include "tools/common/ProcessHandles.h"
#include "tools/scriptmodel/KeyBlockWalk.h"
#include "tools/scriptmodel/ModelCheck.h"
#include "tools/scriptmodel/ScriptGenerator.h"
#include "tools/scriptmodel/ScriptModel.h"
#include "tools/scriptmodel/ScriptRoundTrip.h"

namespace {

constexpr int kScriptCount = 3000;
// The register and unregister sweep takes the scripts a thousand a case, so
// that the three run beside each other.
constexpr int kScriptsPerCase = 1000;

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

// The scratch roots as the model checks see them.
std::vector<ModelScratchRoot> ModelScratches(
    const std::vector<std::unique_ptr<ScratchRegistryRoot>>& scratches) {
  std::vector<ModelScratchRoot> roots;
  for (size_t i = 0; i < scratches.size(); ++i) {
    roots.push_back({kScratchRoots[i], scratches[i]->key(), "root " + std::to_string(i)});
  }
  return roots;
}

// Every disagreement with the model, one after the other.
std::string DescribeFindings(const ModelStepCheck& check) {
  std::string text;
  for (const ModelFinding& finding : check.findings) {
    text += finding.kind + ": " + finding.detail + "\n";
  }
  return text;
}

// A block read through (below a key that could not be opened) is read as an
// unregister walk reads it where none of its keys exists: where that walk
// gets through, reading through ends at the same place. (First in the file:
// the kit's quick run, GoogleTest's first shard, takes this light case.)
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
            << "BREVON_SCRIPT_SEED=" << baseSeed << ", script " << i << ":\n"
            << Narrow(script);
        EXPECT_EQ(reader.Cursor(), walker.Cursor())
            << "BREVON_SCRIPT_SEED=" << baseSeed << ", script " << i << ":\n"
            << Narrow(script);
      }
      EXPECT_EQ(DescribeRegistryTree(empty.key()), "");
    }
    CoTaskMemFree(expanded);
  }
}

// Registers and unregisters scripts first to first + kScriptsPerCase - 1 of
// the run's seed, each compared with the model.
void RegisterAndUnregisterGeneratedScripts(int first) {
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
  // The model plays this registry: its longest key name, its deepest key.
  SetModelRegistryLimits(MeasureRegistryLimits(scratches[0]->key()));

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
  const std::vector<ModelScratchRoot> modelScratches = ModelScratches(scratches);

  int registered = 0;
  int applied = 0;
  int compared = 0;  // unregistered as the model says
  for (int i = first; i < first + kScriptsPerCase && !::testing::Test::HasFailure(); ++i) {
    const uint32_t seed = baseSeed + static_cast<uint32_t>(i);
    const std::wstring script = ScriptGenerator(seed).Generate();
    const ScriptReading reading = ReadScript(registrar, script, kScratchRoots);
    if (!reading.isApplicable) continue;
    ++applied;
    SCOPED_TRACE("BREVON_SCRIPT_SEED=" + std::to_string(baseSeed) + ", script " +
                 std::to_string(i) + " (seed " + std::to_string(seed) + "):\n" + Narrow(script));
    for (auto& scratch : scratches) RegDeleteTreeW(scratch->key(), nullptr);

    const ScriptModel model(script, kReplacements);
    std::vector<ModelRoot> roots = LoadModelRoots(modelScratches);
    const HRESULT registerResult =
        sweep.Run([&] { return ApplyScript(registrar, script.c_str(), TRUE); });
    EXPECT_TRUE(IsExpectedScriptResult(registerResult)) << std::hex << registerResult;
    EXPECT_EQ(sweep.Outstanding(), 0u);
    EXPECT_EQ(
        DescribeFindings(CheckStepWithModel(model, true, registerResult, roots, modelScratches)),
        "");
    roots = LoadModelRoots(modelScratches);
    const HRESULT unregisterResult =
        sweep.Run([&] { return ApplyScript(registrar, script.c_str(), FALSE); });
    EXPECT_TRUE(IsExpectedScriptResult(unregisterResult)) << std::hex << unregisterResult;
    EXPECT_EQ(sweep.Outstanding(), 0u);
    const ModelStepCheck unregistering =
        CheckStepWithModel(model, false, unregisterResult, roots, modelScratches);
    EXPECT_EQ(DescribeFindings(unregistering), "");
    if (unregistering.isTreeCompared) ++compared;
    if (registerResult == S_OK) ++registered;
  }
  EXPECT_EQ(CountOpenHandles(), handlesBefore);
  // The generator must keep producing scripts worth the name.
  if (!::testing::Test::HasFailure()) {
    EXPECT_GT(applied, kScriptsPerCase * 9 / 10);
    EXPECT_GT(registered, kScriptsPerCase / 3);
    EXPECT_GT(compared, applied * 9 / 10);
  }
  std::printf("seed %u, scripts %d to %d: %d applied, %d registered, %d compared with the model\n",
              baseSeed, first, first + kScriptsPerCase - 1, applied, registered, compared);
}

static_assert(kScriptCount == 3 * kScriptsPerCase, "one case for each thousand scripts");

TEST(ScriptRandom, GeneratedAndMutatedScriptsRegisterAndUnregisterCleanlyFirstThousand) {
  RegisterAndUnregisterGeneratedScripts(0);
}

TEST(ScriptRandom, GeneratedAndMutatedScriptsRegisterAndUnregisterCleanlySecondThousand) {
  RegisterAndUnregisterGeneratedScripts(kScriptsPerCase);
}

TEST(ScriptRandom, GeneratedAndMutatedScriptsRegisterAndUnregisterCleanlyThirdThousand) {
  RegisterAndUnregisterGeneratedScripts(2 * kScriptsPerCase);
}

}  // namespace
