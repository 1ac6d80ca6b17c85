// What registering and unregistering a script does to the registry.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "registrar/ApplyScript.h"
#include "registrar/RegObject.h"
#include "registrar/WalkLevels.h"
#include "support/AllocationSweep.h"
#include "support/RegistrySnapshot.h"
#include "support/ScratchRegistry.h"
#include "support/StackUse.h"
#include "tools/scriptmodel/KeyBlockWalk.h"

namespace {

// A seeded tree, a script registered and then unregistered (by the same
// script unless another is given), and the tree after each step.
struct RoundTrip {
  const char* name;
  std::vector<std::string> seed;
  std::wstring script;
  HRESULT registerResult;
  const char* registered;
  HRESULT unregisterResult;
  const char* unregistered;
  std::wstring unregisterScript = L"";
};

class ScriptApply : public ::testing::Test {
 protected:
  HRESULT Apply(const std::wstring& script, bool registering) {
    return ApplyScript(m_registrar, script.c_str(), registering ? TRUE : FALSE);
  }
  std::string Tree() { return DescribeRegistryTree(m_scratch.key()); }
  void Clear() { RegDeleteTreeW(m_scratch.key(), nullptr); }
  void CheckRoundTrip(const RoundTrip& c);

  ScratchRegistryRoot m_scratch;
  CRegObject m_registrar;
};

void ScriptApply::CheckRoundTrip(const RoundTrip& c) {
  Clear();
  SeedRegistryTree(m_scratch.key(), c.seed);
  EXPECT_EQ(Apply(c.script, true), c.registerResult) << c.name;
  EXPECT_EQ(Tree(), c.registered) << c.name;
  const std::wstring& removal = c.unregisterScript.empty() ? c.script : c.unregisterScript;
  EXPECT_EQ(Apply(removal, false), c.unregisterResult) << c.name;
  EXPECT_EQ(Tree(), c.unregistered) << c.name;
}

TEST_F(ScriptApply, EachConstructRegistersAndUnregisters) {
  const RoundTrip cases[] = {
      {"key entry: created, then deleted",
       {},
       L"HKCR { A { B = s 'b' } }",
       S_OK,
       "A\nA\\B\nA\\B|@=S:b\n",
       S_OK,
       ""},
      {"key entry: an existing key is opened and kept in the tree",
       {"A|old=S:1"},
       L"HKCR { A = s new { B } }",
       S_OK,
       "A\nA\\B\nA|@=S:new\nA|old=S:1\n",
       S_OK,
       ""},  // a key with values but no subkeys is deleted with its values
      {"key entry: a key keeps the subkeys the script does not name",
       {"A\\Foreign"},
       L"HKCR { A { B } }",
       S_OK,
       "A\nA\\B\nA\\Foreign\n",
       S_OK,
       "A\nA\\Foreign\n"},
      {"ForceRemove: extra content goes, the script's comes back",
       {"A\\Old\\Deeper|v=S:1", "A|old=S:1", "Sibling"},
       L"HKCR { ForceRemove A = s 'fresh' { B } }",
       S_OK,
       "A\nA\\B\nA|@=S:fresh\nSibling\n",
       S_OK,
       "Sibling\n"},
      {"ForceRemove of a missing key", {}, L"HKCR { ForceRemove A }", S_OK, "A\n", S_OK, ""},
      {"NoRemove CLSID: created, walked, kept even when empty",
       {},
       L"HKCR { NoRemove CLSID { X } }",
       S_OK,
       "CLSID\nCLSID\\X\n",
       S_OK,
       "CLSID\n"},
      {"NoRemove keeps a key and its values, not its unmarked subkeys",
       {},
       L"HKCR { NoRemove A = s d { B } val v = s x }",
       S_OK,
       "A\nA\\B\nA|@=S:d\n|v=S:x\n",
       S_OK,
       "A\nA|@=S:d\n"},
      {"value entries go to the key of the enclosing block",
       {},
       L"HKCR { NoRemove A { B val v = s 1 C NoRemove val w = d 2 } }",
       S_OK,
       "A\nA\\B\nA\\C\nA|v=S:1\nA|w=D:2\n",
       S_OK,
       "A\nA|w=D:2\n"},
      {"value entry of a root block",
       {"|keep=S:1"},
       L"HKCR { val v = s x }",
       S_OK,
       "|keep=S:1\n|v=S:x\n",
       S_OK,
       "|keep=S:1\n"},
      {"Delete removes the key and its subtree and does not create it",
       {"X\\Y|v=S:1", "X|w=S:2", "Z"},
       L"HKCR { Delete X = s ignored Delete Missing Z }",
       S_OK,
       "Z\n",
       S_OK,
       ""},
      {"Delete is a plain key entry when unregistering",
       {},
       L"HKCR { X = s x }",
       S_OK,
       "X\nX|@=S:x\n",
       S_OK,
       "",
       L"HKCR { Delete X }"},
      {"unregister: a missing key is no error and its block is only read",
       {"Other|v=S:1"},
       L"HKCR { Other }",
       S_OK,
       "Other\nOther|v=S:1\n",
       S_OK,
       "Other\nOther|v=S:1\n",
       L"HKCR { Missing { Sub = s x { val v = s y } } NoRemove Other }"},
      {"several root blocks, any root name spelling",
       {},
       L"HKCR { A } hkey_classes_root { B } hkcr { A { C } }",
       S_OK,
       "A\nA\\C\nB\n",
       S_OK,
       ""},
  };
  for (const RoundTrip& c : cases) CheckRoundTrip(c);
}

// Found by the script fuzzer: registering took a keyword behind ForceRemove or
// Delete for the name of the key to remove. ForceRemove NoRemove X so spared
// X's old content and deleted a key named NoRemove, a script could register
// and then fail to unregister (NoRemove), and ForceRemove Val deleted a key
// named Val.
TEST_F(ScriptApply, ForceRemoveAndDeleteRemoveOnlyTheKeyTheEntryNames) {
  const RoundTrip cases[] = {
      {"ForceRemove NoRemove: the named key is emptied, and kept when unregistering",
       {"X\\Old|v=S:1", "NoRemove\\Keep"},
       L"HKCR { ForceRemove NoRemove X { New } }",
       S_OK,
       "NoRemove\nNoRemove\\Keep\nX\nX\\New\n",
       S_OK,
       "NoRemove\nNoRemove\\Keep\nX\n"},
      {"Delete NoRemove: the named key goes and is not created",
       {"X\\Old", "NoRemove\\Keep"},
       L"HKCR { Delete NoRemove X A }",
       S_OK,
       "A\nNoRemove\nNoRemove\\Keep\n",
       S_OK,
       "NoRemove\nNoRemove\\Keep\n"},
      // Registering succeeded here and unregistering failed. A keyword has
      // no name before the brace: both modes fail there, and nothing is made.
      {"Delete NoRemove without a name: both modes fail at the brace",
       {},
       L"HKCR { 'Delete'NoRemove } HKCR { F { G { } } }",
       DISP_E_EXCEPTION,
       "",
       DISP_E_EXCEPTION,
       ""},
      {"ForceRemove Val: a value entry, no key removed",
       {"Val\\Keep"},
       L"HKCR { ForceRemove Val v = s x }",
       S_OK,
       "Val\nVal\\Keep\n|v=S:x\n",
       S_OK,
       "Val\nVal\\Keep\n"},
      {"ForceRemove VAL that fails to read",
       {"Val\\Keep"},
       L"HKCR { ForceRemove\r\nVAL A\\B}",
       DISP_E_EXCEPTION,
       "Val\nVal\\Keep\n",
       DISP_E_EXCEPTION,
       "Val\nVal\\Keep\n"},
  };
  for (const RoundTrip& c : cases) CheckRoundTrip(c);
}

TEST_F(ScriptApply, ForceRemoveAndDeleteSpareProtectedNamesInAnyCase) {
  const wchar_t* names[] = {L"appid",    L"CLSID",     L"component categories",
                            L"FILETYPE", L"Interface", L"hardware",
                            L"MIME",     L"sam",       L"Security",
                            L"system",   L"SOFTWARE",  L"typelib"};
  for (const wchar_t* name : names) {
    for (const wchar_t* keyword : {L"ForceRemove", L"forceremove", L"Delete", L"DELETE"}) {
      Clear();
      const std::string seeded = Narrow(name) + "\\Keep";
      SeedRegistryTree(m_scratch.key(), {seeded});
      const std::wstring script = std::wstring(L"HKCR { ") + keyword + L" '" + name + L"' }";
      EXPECT_EQ(Apply(script, true), S_OK) << Narrow(script);
      EXPECT_EQ(Tree(), Narrow(name) + "\n" + seeded + "\n") << Narrow(script);
    }
  }
  // Only the whole name is protected.
  Clear();
  SeedRegistryTree(m_scratch.key(), {"CLSIDs\\Gone", "Soft\\Gone"});
  EXPECT_EQ(Apply(L"HKCR { Delete CLSIDs Delete Soft }", true), S_OK);
  EXPECT_EQ(Tree(), "");
}

TEST_F(ScriptApply, FailedRootBlockWritesNothingAndEarlierBlocksStay) {
  SeedRegistryTree(m_scratch.key(), {"Existing", "Canary\\Sub|v=S:1"});
  // The second block's odd B text is found before anything of it is written.
  EXPECT_EQ(Apply(L"HKCR { A } HKCR { B { C } Existing D = b abc E } HKCR { F }", true), E_FAIL);
  EXPECT_EQ(Tree(), "A\nCanary\nCanary\\Sub\nCanary\\Sub|v=S:1\nExisting\n");
  Clear();
  EXPECT_EQ(Apply(L"HKCR { NoRemove Kept { Gone } Broken = d abc }", true), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Tree(), "");
}

// A key the registry refuses to make (a name longer than it holds).
std::wstring RefusedName() { return std::wstring(300, L'n'); }

// The undo of a failed root block takes back exactly what the block did:
// keys it made go, values it added go, values it overwrote get their old
// type and data back, and keys that were there before stay, with values
// the block did not touch. A block that cannot be read to its end, or
// whose values do not convert, writes nothing at all.
TEST_F(ScriptApply, FailedRootBlockIsUndoneExactly) {
  const std::wstring refused = RefusedName();
  struct Case {
    const char* name;
    std::vector<std::string> seed;
    std::wstring script;
    HRESULT result;
    const char* after = nullptr;  // null: as before
  };
  const Case cases[] = {
      {"unclosed quote in a nested default value",
       {},
       L"HKCR { A { B = s 'unclosed } }",
       DISP_E_EXCEPTION},
      {"truncated script", {"A|keep=S:1"}, L"HKCR { A { B", DISP_E_EXCEPTION},
      {"backslash in a nested name", {}, L"HKCR { A { B { 'c\\d' } } }", DISP_E_EXCEPTION},
      {"a name the registry refuses, nested two deep",
       {"A|keep=S:1"},
       L"HKCR { A { B { '" + refused + L"' } } }",
       E_INVALIDARG},
      {"old values of an existing key survive a later fault",
       {"A|Old=S:old"},
       L"HKCR { A { val New = s 'n'  B { val Bad = b 'abc' } } }",
       E_FAIL},
      {"overwritten values get their old type and data back",
       {"A|Old=S:old", "A|Num=D:7", "A\\Deep|@=S:before"},
       L"HKCR { A = s fresh { val Old = s new val Num = b 0102 Deep = s after { C } "
       L"val Added = s x } A { '" +
           refused + L"' } }",
       E_INVALIDARG},
      {"ForceRemove inside a failed block: the old tree comes back, the new one goes",
       {"A\\Old", "Keep"},
       L"HKCR { ForceRemove A { B } Keep { C } '" + refused + L"' }",
       E_INVALIDARG},
      {"ForceRemove: the removed key's values and subkeys come back",
       {"Software\\X\\F|fv=S:precious", "Software\\X\\F\\Sub\\x"},
       L"HKCR { NoRemove Software { NoRemove X { ForceRemove F { val fv = s 'new' } '" + refused +
           L"' } } }",
       E_INVALIDARG},
      {"Delete: the deleted tree comes back",
       {"F|fv=S:precious", "F|@=S:default", "F\\Sub\\x|n=D:7", "F\\Sub|b=B:00ff10"},
       L"HKCR { Delete F '" + refused + L"' }",
       E_INVALIDARG},
      {"ForceRemove one level down",
       {"P\\Q\\Old|v=S:1", "P\\Q|w=B:"},
       L"HKCR { P { ForceRemove Q { R } } '" + refused + L"' }",
       E_INVALIDARG},
      {"a tree the block made and removed again goes",
       {"Keep"},
       L"HKCR { A { B { C } } ForceRemove A { D } Keep { val v = s x } '" + refused + L"' }",
       E_INVALIDARG},
      {"ForceRemove and Delete in other letters: the tree comes back under its own name",
       {"Mixed\\Sub|v=S:1", "Other|w=S:2"},
       L"HKCR { ForceRemove MIXED { B } Delete oTHER '" + refused + L"' }",
       E_INVALIDARG},
      {"a tree removed twice comes back once, as it was",
       {"A\\B|v=S:old"},
       L"HKCR { ForceRemove A { B { val v = s new } } ForceRemove A { C } '" + refused + L"' }",
       E_INVALIDARG},
  };
  for (const Case& c : cases) {
    Clear();
    SeedRegistryTree(m_scratch.key(), c.seed);
    const std::string before = c.after ? c.after : Tree();
    // The registry's word for a name it refuses may differ from platform to platform.
    const HRESULT result = Apply(c.script, true);
    if (c.result == E_INVALIDARG) {
      EXPECT_TRUE(FAILED(result)) << c.name;
    } else {
      EXPECT_EQ(result, c.result) << c.name;
    }
    EXPECT_EQ(Tree(), before) << c.name;
  }
}

// Values of every type the registry holds, byte for byte, in a tree deeper
// than the deletion's first levels, come back after a failed ForceRemove or
// Delete.
TEST_F(ScriptApply, RemovedTreeComesBackByteForByte) {
  const std::wstring refused = RefusedName();
  for (const wchar_t* keyword : {L"ForceRemove", L"Delete"}) {
    Clear();
    std::string path = "F";
    for (int level = 1; level <= 20; ++level) {
      path += "\\L" + std::to_string(level);
      SeedRegistryTree(m_scratch.key(), {path + "|v=D:" + std::to_string(level)});
    }
    SeedRegistryTree(m_scratch.key(), {"F|@=S:default", "F|s=S:text", "F\\Side|b=B:00ff"});
    HKEY f = nullptr;
    ASSERT_EQ(RegOpenKeyExW(m_scratch.key(), L"F", 0, KEY_SET_VALUE, &f), ERROR_SUCCESS);
    const wchar_t list[] = L"one\0two\0";
    RegSetValueExW(f, L"m", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list), sizeof(list));
    const BYTE odd[] = {1, 2, 3};
    RegSetValueExW(f, L"odd", 0, REG_SZ, odd, sizeof(odd));  // no terminating NUL
    RegSetValueExW(f, L"none", 0, REG_NONE, odd, 1);
    RegSetValueExW(f, L"empty", 0, 12345, nullptr, 0);
    RegCloseKey(f);
    const std::string before = Tree();
    const std::wstring script =
        std::wstring(L"HKCR { ") + keyword + L" F { val s = s new } '" + refused + L"' }";
    EXPECT_TRUE(FAILED(Apply(script, true))) << Narrow(script);
    EXPECT_EQ(Tree(), before) << Narrow(keyword);
  }
}

struct MeasuredApply {
  CRegObject* registrar;
  const wchar_t* script;
  HRESULT result = E_UNEXPECTED;
};

void ApplyMeasured(void* context) {
  auto* apply = static_cast<MeasuredApply*>(context);
  apply->result = ApplyScript(*apply->registrar, apply->script, TRUE);
}

// Applies the script on a thread of its own and measures the stack it used
// (0 when it did not return).
HRESULT ApplyMeasuringTheStack(CRegObject& registrar, const std::wstring& script,
                               SIZE_T& bytesUsed) {
  MeasuredApply apply{&registrar, script.c_str()};
  bytesUsed = MeasureStackUse(ApplyMeasured, &apply);
  return bytesUsed ? apply.result : E_FAIL;
}

// How deep the chain below root\X goes, K1, K2, ... in turn; -1 without X.
int ChainDepth(HKEY root) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, L"X", 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
  int depth = 0;
  for (;;) {
    HKEY child = nullptr;
    const LONG code =
        RegOpenKeyExW(key, (L"K" + std::to_wstring(depth + 1)).c_str(), 0, KEY_READ, &child);
    RegCloseKey(key);
    if (code != ERROR_SUCCESS) return depth;
    key = child;
    ++depth;
  }
}

// Keeping, deleting and restoring the removed tree cost no machine stack a
// level: at the deepest chain Windows allows they use as much as at 50 levels.
TEST_F(ScriptApply, ForceRemoveOfAVeryDeepTreeWorksOnASmallStack) {
  const int depths[2] = {50, DeepestChainWindowsAllows(m_scratch.path())};
  SIZE_T failedBytes[2] = {}, removedBytes[2] = {};
  for (int index : {0, 1}) {
    Clear();
    const int depth = depths[index];
    ASSERT_TRUE(CreateKeyChain(m_scratch.key(), depth));
    ASSERT_EQ(ChainDepth(m_scratch.key()), depth);
    // A failed block brings the whole chain back.
    EXPECT_TRUE(FAILED(ApplyMeasuringTheStack(
        m_registrar, L"HKCR { ForceRemove X { New } '" + RefusedName() + L"' }",
        failedBytes[index])));
    ASSERT_NE(failedBytes[index], 0u)
        << "the failed block of " << depth << " levels did not return";
    EXPECT_EQ(ChainDepth(m_scratch.key()), depth);
    EXPECT_EQ(
        ApplyMeasuringTheStack(m_registrar, L"HKCR { ForceRemove X { New } }", removedBytes[index]),
        S_OK);
    EXPECT_EQ(Tree(), "X\nX\\New\n");
  }
  EXPECT_LE(failedBytes[1], failedBytes[0] + kStackUseSlackBytes)
      << "the failed block: " << failedBytes[0] << " bytes of stack at " << depths[0] << " levels, "
      << failedBytes[1] << " at " << depths[1];
  EXPECT_LE(removedBytes[1], removedBytes[0] + kStackUseSlackBytes)
      << "the removal: " << removedBytes[0] << " bytes of stack at " << depths[0] << " levels, "
      << removedBytes[1] << " at " << depths[1];
}

// Found by a user: uninstalling after a fault below a missing key read on out
// of step with the braces and deleted keys of the enclosing block. The script
// is read whole before anything is deleted, so such a fault deletes nothing.
TEST_F(ScriptApply, FaultBelowAMissingKeyDeletesNothing) {
  // NoRemove Settings is no fault: Settings is kept.
  const wchar_t* const faults[] = {L"'Sub\\Key'", L"val x s y", L"NoRemove", L"'a\\b' = s 1",
                                   L"Delete 'x\\y'"};
  for (const wchar_t* fault : faults) {
    const bool isFault = std::wstring(fault) != L"NoRemove";
    Clear();
    SeedRegistryTree(m_scratch.key(), {"Vendor\\Settings|v=S:1"});
    const std::wstring script = std::wstring(
                                    L"HKCR\r\n{\r\n\tNoRemove Vendor\r\n\t{\r\n"
                                    L"\t\tOldProduct\r\n\t\t{\r\n\t\t\t") +
                                fault + L"\r\n\t\t\tSettings\r\n\t\t}\r\n\t}\r\n}\r\n";
    EXPECT_EQ(Apply(script, false), isFault ? DISP_E_EXCEPTION : S_OK) << Narrow(fault);
    EXPECT_EQ(Tree(), "Vendor\nVendor\\Settings\nVendor\\Settings|v=S:1\n") << Narrow(fault);
  }
  Clear();
  SeedRegistryTree(m_scratch.key(), {"Vendor\\Settings", "Vendor\\Other"});
  EXPECT_EQ(
      Apply(L"HKCR { NoRemove Vendor { Old { 'a\\b' { Settings { } } val v s } Other } }", false),
      DISP_E_EXCEPTION);
  EXPECT_EQ(Tree(), "Vendor\nVendor\\Other\nVendor\\Settings\n");
}

// A keyword directly before a closing brace has no key name to apply to; the
// brace is never taken for one.
TEST_F(ScriptApply, KeywordBeforeClosingBraceIsRejectedAtTheBrace) {
  for (const wchar_t* keyword : {L"NoRemove", L"ForceRemove", L"Delete", L"ForceRemove NoRemove"}) {
    for (bool registering : {true, false}) {
      Clear();
      SeedRegistryTree(m_scratch.key(), {"A\\Keep"});
      const std::wstring script = std::wstring(L"HKCR { A { ") + keyword + L" } }";
      EXPECT_EQ(Apply(script, registering), DISP_E_EXCEPTION) << Narrow(script);
      EXPECT_EQ(Tree(), "A\nA\\Keep\n")
          << Narrow(script) << (registering ? " register" : " unregister");
    }
  }
}

TEST_F(ScriptApply, MalformedScriptsFailAndTouchOnlyTheirOwnKeys) {
  const std::wstring tooLong(4095, L'k');
  struct Case {
    std::wstring script;
    HRESULT registerResult;
    const char* registerLeaves;  // keys of the script left when the undo stops early
    HRESULT unregisterResult;
  };
  const Case cases[] = {
      {L"   ", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION},
      {L"HKXX { A }", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION},
      {L"{ A }", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION},
      {L"HKCR", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION},
      {L"HKCR A { }", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION},
      {L"HKCR {", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION},
      // A block that cannot be read to its end writes nothing.
      {L"HKCR { A { B }", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION},
      {L"HKCR { A = s }", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION},
      {L"HKCR { A = s 'unclosed }", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION},
      // The first root block succeeded and stays.
      {L"HKCR { A } B", DISP_E_EXCEPTION, "A\n", DISP_E_EXCEPTION},
      {L"HKCR { 'A\\B' }", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION},
      // Also below a missing key: the script is read whole first.
      {L"HKCR { A { 'x\\y' = s 1 } }", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION},
      {L"HKCR { ForceRemove A\\B }", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION},
      {L"HKCR { Delete Canary\\Sub }", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION},
      {L"HKCR { val v s 1 }", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION},
      {L"HKCR { val v = }", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION},
      {L"HKCR { val }", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION},
      {L"HKCR { " + tooLong + L" }", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION},
      {L"HKCR { A %Missing% }", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION},
      {L"HKCR { A = s 50% }", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION},
      // Unregistering refuses the faults of value texts as registering does.
      {L"HKCR { A = q 1 }", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION},
      {L"HKCR { A = b 123 }", E_FAIL, "", E_FAIL},
      {L"HKCR { A = d 0x10 }", DISP_E_TYPEMISMATCH, "", DISP_E_TYPEMISMATCH},
      {L"HKCR { A { val v = d 99999999999 } }", DISP_E_OVERFLOW, "", DISP_E_OVERFLOW},
      {L"HKCR { Canary { Sub { val v = s 1 } } } HKCR { X = b xyz }", E_FAIL, "", E_FAIL},
  };
  const std::string canary = "Canary\nCanary\\Sub\nCanary\\Sub|v=S:1\n";
  for (const Case& c : cases) {
    for (bool registering : {true, false}) {
      Clear();
      SeedRegistryTree(m_scratch.key(), {"Canary\\Sub|v=S:1"});
      const std::string label =
          Narrow(c.script).substr(0, 60) + (registering ? " (register)" : " (unregister)");
      EXPECT_EQ(Apply(c.script, registering), registering ? c.registerResult : c.unregisterResult)
          << label;
      EXPECT_EQ(Tree(), (registering ? c.registerLeaves : "") + canary) << label;
    }
  }
}

TEST_F(ScriptApply, UnreadableKeyIsReadThroughThenReported) {
  SeedRegistryTree(m_scratch.key(), {"Locked\\Inner|v=S:1", "After"});
  HKEY locked = nullptr;
  ASSERT_EQ(RegOpenKeyExW(m_scratch.key(), L"Locked", 0, KEY_ALL_ACCESS, &locked), ERROR_SUCCESS);
  PSECURITY_DESCRIPTOR denyAll = nullptr;
  PSECURITY_DESCRIPTOR allowAll = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:(D;;KA;;;WD)", SDDL_REVISION_1, &denyAll, nullptr));
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:(A;;KA;;;WD)", SDDL_REVISION_1, &allowAll, nullptr));
  ASSERT_EQ(RegSetKeySecurity(locked, DACL_SECURITY_INFORMATION, denyAll), ERROR_SUCCESS);

  const HRESULT result = Apply(L"HKCR { Locked { Inner { val v = s 1 } } After }", false);

  RegSetKeySecurity(locked, DACL_SECURITY_INFORMATION, allowAll);  // so that the scratch goes
  RegCloseKey(locked);
  LocalFree(denyAll);
  LocalFree(allowAll);
  EXPECT_EQ(result, E_ACCESSDENIED);
  // The block below Locked was only read; the walk stopped behind it.
  EXPECT_EQ(Tree(), "After\nLocked\nLocked\\Inner\nLocked\\Inner|v=S:1\n");
}

// A script of depth nested key blocks K1 { K2 { ... Kdepth { } ... } } below
// one root block.
std::wstring NestedScript(int depth) {
  std::wstring script = L"HKCR {";
  script.reserve(static_cast<size_t>(depth) * 12);
  for (int i = 1; i <= depth; ++i) script += L" K" + std::to_wstring(i) + L" {";
  script += L" ";
  for (int i = 0; i <= depth; ++i) script += L"} ";
  return script;
}

// Only Wine takes keys 511 levels below the scratch key: Windows stops at the
// 512th level from \REGISTRY, six levels above the scratch key's children.
TEST_F(ScriptApply, NestingUpToTheRegistryDepthWorksUnderWine) {
  // The root block and 511 key blocks: 512 levels, keys 511 deep.
  const std::wstring script = NestedScript(kMaxBlockLevel - 1);
  ASSERT_EQ(Apply(script, true), S_OK);
  EXPECT_EQ(ListRegistryKeys(m_scratch.key()).size(), static_cast<size_t>(kMaxBlockLevel - 1));
  EXPECT_EQ(Apply(script, false), S_OK);
  EXPECT_EQ(Tree(), "");
}

TEST_F(ScriptApply, DeeperNestingFailsAndLeavesNothing) {
  for (int depth : {kMaxBlockLevel, 100000}) {
    SeedRegistryTree(m_scratch.key(), {"Canary"});
    const std::wstring script = NestedScript(depth) + L" HKCR { Never }";
    EXPECT_EQ(Apply(script, true), DISP_E_EXCEPTION) << depth;
    EXPECT_EQ(Tree(), "Canary\n") << depth;
  }
}

// Only Wine takes the chain of 513 keys below the scratch key (Windows stops
// at the 512th level from \REGISTRY).
TEST_F(ScriptApply, UnregisterRefusesBlocksBelowTheRegistryDepthUnderWine) {
  // An existing chain K1\...\K513, one key deeper than a script can register.
  HKEY parent = m_scratch.key();
  for (int i = 1; i <= kMaxBlockLevel + 1; ++i) {
    HKEY child = nullptr;
    ASSERT_EQ(RegCreateKeyExW(parent, (L"K" + std::to_wstring(i)).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &child, nullptr),
              ERROR_SUCCESS);
    if (parent != m_scratch.key()) RegCloseKey(parent);
    parent = child;
  }
  RegCloseKey(parent);
  SeedRegistryTree(m_scratch.key(), {"After"});

  // As registering, unregistering refuses the script before it deletes anything.
  EXPECT_EQ(Apply(NestedScript(100000) + L" HKCR { After }", false), DISP_E_EXCEPTION);
  const std::vector<std::wstring> keys = ListRegistryKeys(m_scratch.key());
  EXPECT_EQ(keys.size(), static_cast<size_t>(kMaxBlockLevel + 2));
  EXPECT_EQ(keys.front(), L"After");
}

TEST_F(ScriptApply, WalkStateAllocationFailureStopsTheWalk) {
  AllocationSweep sweep(0);
  sweep.FailWhen(
      FailNth(AllocationPoint::EngineHeap, 2));  // the second chunk of levels, 17 levels down
  const std::wstring script = NestedScript(40);
  EXPECT_EQ(sweep.Run([&] { return Apply(script, true); }), E_OUTOFMEMORY);
  EXPECT_EQ(Tree(), "");  // the undo has its own levels
}

TEST_F(ScriptApply, OutOfGrammarEntriesAreRejectedWhenRegistering) {
  const wchar_t* const scripts[] = {
      // A block after Delete or after a value entry has no key to go to.
      L"HKCR { A Delete X { B } }",
      L"HKCR { A Delete X = s 1 { B } }",
      L"HKCR { A val v = s x { B } }",
      L"HKCR { val v = s x { B } }",
      // Val after Delete starts a value entry, as unregistering reads it.
      L"HKCR { A Delete Val V = s x }",
  };
  for (const wchar_t* script : scripts) {
    Clear();
    SeedRegistryTree(m_scratch.key(), {"X\\Old"});
    EXPECT_EQ(Apply(script, true), DISP_E_EXCEPTION) << Narrow(script);
    // Found before anything is written: X is not deleted, A not made.
    EXPECT_EQ(Tree(), "X\nX\\Old\n") << Narrow(script);
  }
}

// Unregistering deletes as it reads: a script it refuses must be refused
// before anything is deleted, with the verdict that registering gives.
TEST_F(ScriptApply, UnregisterRefusesAMalformedScriptBeforeDeletingAnything) {
  const wchar_t* const scripts[] = {
      L"HKCR { A val x = s 1 { Y } }",
      L"HKCR { A Delete D { Y } }",
      L"HKCR { A { val v = s x { B { } } } val w = s y { C } C }",
      L"HKCR { A B ForceRemove }",
      L"HKCR { A B NoRemove }",
      L"HKCR { A B } HKCR { C } HKCR { A = }",
      L"HKCR { A B } HKCR { C",
      L"HKCR { A B } HKCR { C } HKXX { }",
      L"HKCR { A B } HKCR { 'C\\D' }",
      L"HKCR { A B } HKCR { val v = s 'open }",
  };
  const std::vector<std::string> seed = {"A|v=S:x", "B", "C", "D\\Y", "|w=S:y", "|x=S:1"};
  for (const wchar_t* script : scripts) {
    Clear();
    SeedRegistryTree(m_scratch.key(), seed);
    const std::string before = Tree();
    EXPECT_EQ(Apply(script, true), DISP_E_EXCEPTION) << Narrow(script);
    EXPECT_EQ(Apply(script, false), DISP_E_EXCEPTION) << Narrow(script);
    EXPECT_EQ(Tree(), before) << Narrow(script);
  }
  // A nesting too deep for the registry, below keys that exist.
  Clear();
  SeedRegistryTree(m_scratch.key(), {"K1\\K2", "After"});
  EXPECT_EQ(Apply(NestedScript(kMaxBlockLevel) + L" HKCR { After }", false), DISP_E_EXCEPTION);
  EXPECT_EQ(Tree(), "After\nK1\nK1\\K2\n");
}

// A block that is only read ends at its own closing brace, and a fault of the
// grammar in it is passed over where it stands; a token that cannot be read
// ends the reading.
TEST(ReadThrough, EndsAtTheBlocksOwnBrace) {
  struct Case {
    const wchar_t* text;  // starts just behind an opening brace
    HRESULT result;
    const wchar_t* rest;  // what follows the cursor when the reading succeeds
  };
  const Case cases[] = {
      {L"}", S_OK, L""},
      {L"", DISP_E_EXCEPTION, nullptr},
      {L"A { B } } rest", S_OK, L" rest"},
      {L"A = s v { } C } rest", S_OK, L" rest"},
      {L"val v = s x } rest", S_OK, L" rest"},
      {L"NoRemove val v = s x { C { D } } E } rest", S_OK, L" rest"},
      {L"ForceRemove Delete X = b 1 { Y } } rest", S_OK, L" rest"},
      {L"A { 'x\\y' } B } } rest", S_OK, L" } rest"},
      {L"A { B = } C } } rest", S_OK, L" rest"},
      {L"A { val v s } } rest", S_OK, L" rest"},
      {L"A { NoRemove } B } rest", S_OK, L" rest"},
      {L"A { B", DISP_E_EXCEPTION, nullptr},
      {L"A { B } C", DISP_E_EXCEPTION, nullptr},
      {L"'unclosed", DISP_E_EXCEPTION, nullptr},
      {L"}x rest", S_OK, L" rest"},
  };
  for (const Case& c : cases) {
    TokenBuffer token;
    CScriptParser reader(c.text, nullptr);
    EXPECT_EQ(WalkKeyBlock(reader, token, nullptr, false, true), c.result) << Narrow(c.text);
    if (c.rest) {
      EXPECT_EQ(std::wstring(reader.Cursor()), c.rest) << Narrow(c.text);
    }
  }
}

}  // namespace

namespace {

// An empty key name would open the key of the enclosing block: it wrote that
// key's default value, and unregistering left it behind. It is refused in
// both directions, before anything is touched.
TEST_F(ScriptApply, EmptyKeyNameIsRefusedInBothDirections) {
  const wchar_t* const scripts[] = {
      L"HKCR { NoRemove Keep { '' = s 'd' { Kid } } }",
      L"HKCR { NoRemove Keep { ForceRemove '' { New } } }",
      L"HKCR { NoRemove Keep { Delete '' } }",
      L"HKCR { NoRemove Keep { NoRemove '' } }",
      L"HKCR { NoRemove Keep { Child '' } }",
      L"HKCR { '' }",
  };
  for (const wchar_t* script : scripts) {
    for (bool registering : {true, false}) {
      Clear();
      SeedRegistryTree(m_scratch.key(), {"Keep|v=S:x", "Keep\\Child", "Keep\\Kid"});
      const std::string before = Tree();
      EXPECT_EQ(Apply(script, registering), DISP_E_EXCEPTION)
          << Narrow(script) << (registering ? " register" : " unregister");
      EXPECT_EQ(Tree(), before) << Narrow(script) << (registering ? " register" : " unregister");
    }
  }
  // A value name may be empty: it names the default value.
  Clear();
  EXPECT_EQ(Apply(L"HKCR { K { val '' = s d } }", true), S_OK);
  EXPECT_EQ(Tree(), "K\nK|@=S:d\n");
}

}  // namespace
