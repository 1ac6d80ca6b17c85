// The model that the fuzzer and the random test compare the engine with: its
// reading of the language's edge cases, on trees held in memory only.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "support/RegistrySnapshot.h"
#include "support/ScratchRegistry.h"
#include "tools/scriptmodel/ScriptModel.h"

namespace {

// Names are looked up without regard to case: the scripts write %Module% and find MODULE. The text
// goes in before tokens are read, so the doubled quote in it becomes a single one once '%Module%'
// is read as a quoted token, giving C:\x's.dll.
const std::vector<ModelReplacement> kReplacements = {
    {L"MODULE", L"C:\\x''s.dll"}, {L"APPID", L"{C3D4E5F6-0000-4000-8000-00000000A11D}"}};

// Trees are written one item a line: a key as its path, a value as path|name=type:data, with @ for
// the default value and nothing before the bar for a value of the root itself. The lines stand in
// character order, so A\B comes before A|@.
struct ModelCase {
  // Also becomes the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  const wchar_t* setup;  // registered first, not checked
  const wchar_t* script;
  const char* registered;    // the tree after registering the script
  // Unregistering starts from the registered tree, so whatever the setup made and the script does
  // not remove still shows here.
  const char* unregistered;  // the tree after unregistering it again
};

// Scripts within the grammar: the trees below HKCR (other roots stay empty).
const ModelCase kTrees[] = {
    {"ValueKindsAndTheirBytes", L"",
     L"HKCR { A = s x { val d = d 4294967295 val h = d &H1F val b = b 0aFf val z = b zz "
     L"val e = b '' val m = m 'a\\0\\0b' val l = m a\\\\0b val n = m '' val s = s 'it''s' } }",
     "A\nA|@=S:x\nA|b=B:0aff\nA|d=D:4294967295\nA|e=B:\nA|h=D:31\nA|l=M:a\\\\0b\\0\\0\n"
     "A|m=M:a\\0\\0\nA|n=M:\\0\nA|s=S:it's\nA|z=B:00\n",
     ""},
    {"KeywordsInAnyCaseAndQuoted", L"",
     L"hkey_classes_root { 'Val' v = S 1 noremove VAL w = s 2 'NoRemove' K { } }",
     "K\n|v=S:1\n|w=S:2\n", "K\n|w=S:2\n"},
    {"ValueEntriesWriteIntoTheEnclosingKey", L"", L"HKCR { A val v = s 1 B { val w = s 2 } }",
     "A\nB\nB|w=S:2\n|v=S:1\n", ""},
    {"ForceRemoveEmptiesTheKeyFirst", L"HKCR { F { val old = s 1 Sub { X } } }",
     L"HKCR { ForceRemove F { val new = s 2 } }", "F\nF|new=S:2\n", ""},
    {"ForceRemoveAndDeleteSpareProtectedNames", L"HKCR { CLSID { K } Software { L } }",
     L"HKCR { ForceRemove clsid { N } Delete SOFTWARE }",
     "CLSID\nCLSID\\K\nCLSID\\N\nSoftware\nSoftware\\L\n",
     "CLSID\nCLSID\\K\nSoftware\nSoftware\\L\n"},
    {"DeleteRemovesTheTreeAndMakesNothing", L"HKCR { X = s 1 { Y } }",
     L"HKCR { Delete X = q anything W }", "W\n", ""},
    {"ForceRemoveNoRemoveRemovesTheNamedKeyAndKeepsIt", L"HKCR { K { Old } }",
     L"HKCR { ForceRemove NoRemove K { New } }", "K\nK\\New\n", "K\n"},
    {"UnregisterKeepsKeysWithSubkeysItDoesNotName", L"HKCR { K { Extra } }",
     L"HKCR { K = s d { Mine { val v = s 1 } } }", "K\nK\\Extra\nK\\Mine\nK\\Mine|v=S:1\nK|@=S:d\n",
     "K\nK\\Extra\nK|@=S:d\n"},
    {"ANameWrittenAgainKeepsItsFirstCase", L"HKCR { Key { val Name = s 1 } }",
     L"HKCR { KEY { val NAME = d 2 } }", "Key\nKey|Name=D:2\n", ""},
    {"BracesAreTokensOnlyWhereTheyStand", L"",
     L"HKCR {x A {x {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0} = s c { '{' } }x",
     "A\n{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\n{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\\{\n"
     "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}|@=S:c\n{x\n",
     ""},
    {"ReferencesAreExpandedBeforeTokens", L"",
     L"HKCR { %APPID% = s '%Module%' { val '100%%' = s x } }",
     "{C3D4E5F6-0000-4000-8000-00000000A11D}\n{C3D4E5F6-0000-4000-8000-00000000A11D}|100%=S:x\n"
     "{C3D4E5F6-0000-4000-8000-00000000A11D}|@=S:C:\\x's.dll\n",
     ""},
    {"AnEmptyScriptDoesNothing", L"", L"", "", ""},
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ModelCase; without it a failure would print the struct as raw bytes.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class ModelTrees : public testing::TestWithParam<ModelCase> {};

TEST_P(ModelTrees, RegisterAndUnregisterGiveTheTreesOfTheRules) {
  const ModelCase& c = GetParam();
  // One tree serves the setup, the registering and the unregistering in turn. HKEY_CLASSES_ROOT is
  // enough because the scripts in kTrees name no other root.
  std::vector<ModelRoot> roots = {{HKEY_CLASSES_ROOT, {}}};
  const ScriptModel setup(c.setup, kReplacements);
  // Fatal, because the expected trees mean nothing when the setup was not registered. An empty
  // setup passes: an empty script applies and changes nothing.
  ASSERT_EQ(setup.GetVerdict(), ScriptModel::Verdict::Applies);
  ASSERT_TRUE(setup.Register(roots));
  const ScriptModel model(c.script, kReplacements);
  ASSERT_EQ(model.GetVerdict(), ScriptModel::Verdict::Applies) << std::hex << model.Refusal();
  ASSERT_TRUE(model.Register(roots));
  EXPECT_EQ(DescribeModelTree(roots[0].tree), c.registered);
  ASSERT_TRUE(model.Unregister(roots));
  // In KeywordsInAnyCaseAndQuoted, for example, the value v goes, while w and K stay because both
  // entries carry NoRemove.
  EXPECT_EQ(DescribeModelTree(roots[0].tree), c.unregistered);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ModelTrees, testing::ValuesIn(kTrees),
                         [](const testing::TestParamInfo<ModelCase>& info) {
                           return std::string(info.param.name);
                         });

struct RefusalCase {
  const wchar_t* script;
  HRESULT result;
};

// The verdict is reached from the text alone, before there is any tree to change. A script of
// blanks only is refused, though the empty one in kTrees applies.
TEST(ScriptModel, RefusesWhatTheGrammarRefusesWithItsResult) {
  // The result tells the faults apart: DISP_E_EXCEPTION for the grammar, E_FAIL for an odd number
  // of hex digits, and type mismatch or overflow for d values. 4294967296 is one more than the
  // largest number kTrees accepts. An unknown short reference gives DISP_E_EXCEPTION, but one with
  // a name of 32 characters gives E_FAIL.
  const RefusalCase cases[] = {
      {L" \r\n", DISP_E_EXCEPTION},
      {L"HKXX { }", DISP_E_EXCEPTION},
      {L"HKCR A { }", DISP_E_EXCEPTION},
      {L"HKCR { A", DISP_E_EXCEPTION},
      {L"HKCR { 'unclosed }", DISP_E_EXCEPTION},
      {L"HKCR { 'a\\b' }", DISP_E_EXCEPTION},
      {L"HKCR { val v s x }", DISP_E_EXCEPTION},
      {L"HKCR { A = q x }", DISP_E_EXCEPTION},
      {L"HKCR { A = b abc }", E_FAIL},
      {L"HKCR { A = d many }", DISP_E_TYPEMISMATCH},
      {L"HKCR { A = d 4294967296 }", DISP_E_OVERFLOW},
      {L"HKCR { %UNKNOWN% }", DISP_E_EXCEPTION},
      {L"HKCR { 100% }", DISP_E_EXCEPTION},
      {L"HKCR { %a0123456789012345678901234567890% }", E_FAIL},
      // Outside the grammar, and refused by this engine's reading.
      {L"HKCR { Delete X { Y } }", DISP_E_EXCEPTION},
      {L"HKCR { val v = s x { } }", DISP_E_EXCEPTION},
      {L"HKCR { ForceRemove }", DISP_E_EXCEPTION},
      {L"HKCR { Delete val v = s x }", DISP_E_EXCEPTION},
      {L"HKCR { NoRemove H { '' = s d } }", DISP_E_EXCEPTION},
      {L"HKCR { ForceRemove '' }", DISP_E_EXCEPTION},
      // A fault in a later block decides even after a good one.
      {L"HKCR { A } HKCR { B = b 1 }", E_FAIL},
  };
  for (const RefusalCase& c : cases) {
    const ScriptModel model(c.script, kReplacements);
    EXPECT_EQ(model.GetVerdict(), ScriptModel::Verdict::Refused) << Narrow(c.script);
    EXPECT_EQ(model.Refusal(), c.result) << Narrow(c.script);
  }
}

TEST(ScriptModel, RegistersTheBlocksBeforeOneThatFails) {
  // Each root block works on the entry with its own HKEY, so what HKLM { B } makes must appear in
  // the second tree only.
  std::vector<ModelRoot> roots = {{HKEY_CLASSES_ROOT, {}}, {HKEY_LOCAL_MACHINE, {}}};
  EXPECT_FALSE(
      ScriptModel(L"HKCR { A } HKLM { B } HKCR { C = b 1 }", kReplacements).Register(roots));
  EXPECT_EQ(DescribeModelTree(roots[0].tree), "A\n");
  EXPECT_EQ(DescribeModelTree(roots[1].tree), "B\n");
  // A key the registry refuses undoes its whole block, what it removed included.
  EXPECT_FALSE(ScriptModel(L"HKCR { Key { D } } HKCR { ForceRemove key { E } " +
                               std::wstring(300, L'k') + L" }",
                           kReplacements)
                   .Register(roots));
  // The 300-character name is beyond the limit of either platform, so E goes and D returns. The
  // key is Key again, not key as the failed block spelled it, and A is still there from the first
  // script.
  EXPECT_EQ(DescribeModelTree(roots[0].tree), "A\nKey\nKey\\D\n");
}

TEST(ScriptModel, UnregisteringRefusesWhatRegisteringRefuses) {
  std::vector<ModelRoot> roots = {{HKEY_CLASSES_ROOT, {}}};
  ASSERT_TRUE(ScriptModel(L"HKCR { A { B } C }", kReplacements).Register(roots));
  // Faults of value texts and of the grammar alike, in the last block too:
  // unregistering then changes nothing.
  for (const wchar_t* script :
       {L"HKCR { A { B = q x } C }", L"HKCR { A { B } C = d many }",
        L"HKCR { A } HKCR { C { val v = b xyz } }", L"HKCR { A } HKCR { Delete D { Y } }"}) {
    const ScriptModel model(script, kReplacements);
    EXPECT_TRUE(FAILED(model.Refusal()));
    EXPECT_FALSE(model.Unregister(roots));
    // The tree is carried from script to script, so a deletion by one refused script would show in
    // the checks after it too.
    EXPECT_EQ(DescribeModelTree(roots[0].tree), "A\nA\\B\nC\n");
  }
  // B and C were registered without values. Unregistering goes by key names and needs the value
  // texts only to be readable, so both keys still go.
  ASSERT_TRUE(ScriptModel(L"HKCR { A { B = s x } C = d 7 }", kReplacements).Unregister(roots));
  EXPECT_EQ(DescribeModelTree(roots[0].tree), "");
}

TEST(ScriptModel, TakesTokensAndNestingUpToTheirLimits) {
  // 4094 characters is the longest token taken, and the extra k below makes 4095. The token is
  // value data because key names have a far lower limit of their own.
  const std::wstring longest(4094, L'k');
  EXPECT_EQ(ScriptModel(L"HKCR { val v = s " + longest + L" }", kReplacements).GetVerdict(),
            ScriptModel::Verdict::Applies);
  EXPECT_EQ(ScriptModel(L"HKCR { val v = s '" + longest + L"k' }", kReplacements).Refusal(),
            DISP_E_EXCEPTION);
  // The root's block is the first of 512.
  auto nested = [](int blocks) {
    std::wstring text = L"HKCR {";
    // Counts from 1 because the root has opened the first block, while the closing loop counts
    // from 0 to close that one as well: nested(2) gives HKCR { N { } }.
    for (int i = 1; i < blocks; ++i) text += L" N {";
    for (int i = 0; i < blocks; ++i) text += L" }";
    return text;
  };
  EXPECT_EQ(ScriptModel(nested(512), kReplacements).GetVerdict(), ScriptModel::Verdict::Applies);
  EXPECT_EQ(ScriptModel(nested(513), kReplacements).Refusal(), DISP_E_EXCEPTION);
}

// The registry's limits differ: Windows takes key names of 255 units and keys
// down to the 512th level, Wine names of 256 and any depth.
TEST(ScriptModel, KnowsTheLongestKeyNameAndTheDeepestKeyTheRegistryTakes) {
  ScratchRegistryRoot scratch;
  const RegistryLimits limits = MeasureRegistryLimits(scratch.key());
  EXPECT_EQ(DescribeRegistryTree(scratch.key()), "") << "the measurement leaves nothing";
  ASSERT_TRUE(limits.longestKeyName == 255 || limits.longestKeyName == 256)
      << limits.longestKeyName;
  // The chain is counted below its top key X, which is one level itself, hence the 1 added. Wine
  // goes deeper than Windows, so this is only a lower bound.
  ASSERT_GE(limits.deepestKey, static_cast<size_t>(DeepestChainWindowsAllows(scratch.path()) + 1));
  // The limits are shared by all models and not held by one, so they stay in force after this test
  // ends.
  SetModelRegistryLimits(limits);
  std::vector<ModelRoot> roots = {{HKEY_CLASSES_ROOT, {}}};
  EXPECT_TRUE(
      ScriptModel(L"HKCR { " + std::wstring(limits.longestKeyName, L'k') + L" }", kReplacements)
          .Register(roots));
  EXPECT_FALSE(
      ScriptModel(L"HKCR { " + std::wstring(limits.longestKeyName + 1, L'k') + L" }", kReplacements)
          .Register(roots));
  // A registry that stops at a depth stops a script's keys there.
  SetModelRegistryLimits({limits.longestKeyName, 2});
  // With a limit of 2, A\B just fits, and A\B\C below is one level too deep.
  EXPECT_TRUE(ScriptModel(L"HKCR { A { B } }", kReplacements).Register(roots));
  EXPECT_FALSE(ScriptModel(L"HKCR { A { B { C } } }", kReplacements).Register(roots));
  // Puts the measured limits back; otherwise later tests in the same process would be held to two
  // levels.
  SetModelRegistryLimits(limits);
  // Deleting a name the registry cannot hold is no failure; unregistering it is.
  const ScriptModel deleting(L"HKCR { Delete " + std::wstring(300, L'k') + L" }", kReplacements);
  EXPECT_TRUE(deleting.Register(roots));
  // Unregistering reads Delete as a plain key entry, so it has to open the name, and 300
  // characters are too many.
  EXPECT_FALSE(deleting.Unregister(roots));
}

TEST(ScriptModel, ReadsTheTreeTheRegistryHolds) {
  // What the fuzzer starts each comparison from.
  ScratchRegistryRoot scratch;
  SeedRegistryTree(scratch.key(), {"A|@=S:x", "A\\B|n=D:7", "A\\B|b=B:00ff", "|v=S:root"});
  const std::string tree = DescribeModelTree(LoadModelTree(scratch.key()));
  // Spelled out in full, so that a mistake shared by both descriptions cannot pass by their
  // agreeing with each other.
  EXPECT_EQ(tree, "A\nA\\B\nA\\B|b=B:00ff\nA\\B|n=D:7\nA|@=S:x\n|v=S:root\n");
  EXPECT_EQ(tree, DescribeRegistryTree(scratch.key()));
}

}  // namespace
