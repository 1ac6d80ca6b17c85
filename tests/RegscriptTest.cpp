// regscript's parts in this process: where and why a script is rejected, the
// tree it prints, and its command line.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "ScriptTreeText.h"
#include "Regscript.h"
#include "RegscriptOptions.h"
#include "RedirectedRegistry.h"
#include "base/UniqueHandle.h"
#include "support/LimitedKey.h"
#include "support/RegistrySnapshot.h"
#include "support/ScratchFolder.h"
#include "support/ScratchRegistry.h"

namespace {

using Replacements = std::vector<std::pair<std::wstring, std::wstring>>;

// The check line of script, as the file t.rgs, with check's stand-in values.
std::string CheckLine(const std::string& script, const Replacements& sets = {}) {
  // The values given go in front of the defaults, and the order matters: a lookup that finds both
  // must meet the caller's first. With {Module, 'a b'} in sets, %MODULE% has to become the key
  // name 'a b'. If the defaults came first, the path with its backslashes would be used and the
  // script refused as a key name.
  Replacements replacements = sets;
  // CheckDefaultReplacements returns one list that the help test also walks, so it is copied
  // behind sets here and not changed.
  const Replacements& defaults = CheckDefaultReplacements();
  replacements.insert(replacements.end(), defaults.begin(), defaults.end());
  // The result is the whole line that check prints for the file, so the tests below compare place,
  // wording and HRESULT in one string.
  return Narrow(FormatVerdict(L"t.rgs", CheckScriptText(script, replacements)));
}

// Stands in for the console when RunRegscript is called in this process. It keeps the two streams
// apart, so a test can demand that one of them stayed empty.
class CapturedOutput final : public CRegscriptOutput {
 public:
  // Text is appended, not replaced: a command may print in several calls, and the tests look at
  // the sum. An object therefore serves one run; the loops below make a new one for every case.
  void WriteOut(const std::wstring& text) override { out += text; }
  void WriteError(const std::wstring& text) override { err += text; }
  std::wstring out;
  std::wstring err;
};

// Each script is run through CheckLine and the full verdict compared. Lines and columns count from
// 1. An error at the end of the script is placed one past the last character: "HKCR {" has 6
// characters, so its end is 1:7, while the block it leaves open is named by its brace at 1:6.
TEST(RegscriptCheck, BrokenScriptsGiveLineColumnExpectedAndFound) {
  struct Case {
    std::string script;
    std::string line;
  };
  // Several cases expect this same list of names, so a change to the wording of that message needs
  // a change in this one place.
  const std::string rootNames =
      "a root key name (HKCR, HKCU, HKLM, HKU, HKPD, HKDD, HKCC or its HKEY_ name)";
  // "HKCR {" has 6 characters and each " K {" adds 4, so the last of the 512 inner braces stands
  // in column 6 + 4 * 512 = 2054. With the root's block it opens the 513th level, one more than
  // the limit, and the verdict has to point at exactly that brace.
  std::string deep = "HKCR {";
  for (int i = 0; i < 512; ++i) deep += " K {";
  // The column can be counted out in the script text. In "HKCR { A = s '%MODULE%' B = q 1 }" the
  // replacement fills columns 15 to 22 as written, so q is in column 29 however long the value put
  // in its place is. In "HKCR { A = s '100%%' B = q 1 }" the doubled percent sign likewise counts
  // as two columns, which puts q in 26.
  const Case cases[] = {
      // Blocks and tokens.
      {"HKCR\n{\n  A\n",
       "t.rgs:4:1: unclosed block: expected '=', '{', another entry or '}', found end of script; "
       "the block opened at 2:1 (0x80020009)"},
      {"HKCR {",
       "t.rgs:1:7: unclosed block: expected an entry or '}', found end of script; the block "
       "opened at 1:6 (0x80020009)"},
      {"HKCR { A }\nHKCU {\n  B = m\n}",  // '}' is B's value text
       "t.rgs:4:2: unclosed block: expected another entry or '}', found end of script; the block "
       "opened at 2:6 (0x80020009)"},
      {"HKCR {\n  A {\n    B { }\n  C\n",  // the innermost block still open is named
       "t.rgs:5:1: unclosed block: expected '=', '{', another entry or '}', found end of script; "
       "the block opened at 2:5 (0x80020009)"},
      {"HKCR { A = s",
       "t.rgs:1:13: expected a value text, found end of script; the block opened at 1:6 "
       "(0x80020009)"},
      {"HKCR { A = s 'x }",
       "t.rgs:1:14: expected a value text, found a quoted token without its closing apostrophe "
       "(0x80020009)"},
      {"HKCR { " + std::string(4095, 'k') + " }",
       "t.rgs:1:8: expected an entry or '}', found a token longer than 4094 characters "
       "(0x80020009)"},
      {"  \r\n ", "t.rgs:2:2: expected " + rootNames + ", found only blanks (0x80020009)"},
      {"HKXX { }", "t.rgs:1:1: expected " + rootNames + ", found 'HKXX' (0x80020009)"},
      {"HKCR { } }", "t.rgs:1:10: expected " + rootNames + ", found '}' (0x80020009)"},
      {"HKCR A { }", "t.rgs:1:6: expected '{' after the root key name, found 'A' (0x80020009)"},
      {deep, "t.rgs:1:2054: blocks nested deeper than 512 levels (0x80020009)"},
      // Entries.
      {"HKCR { A = }", "t.rgs:1:12: expected a type letter (S, M, D or B), found '}' (0x80020009)"},
      {"HKCR { A =",
       "t.rgs:1:11: expected a type letter (S, M, D or B), found end of script; the block opened "
       "at 1:6 (0x80020009)"},
      {"HKCR { 'it''s' = z 1 }",
       "t.rgs:1:18: expected a type letter (S, M, D or B), found 'z' (0x80020009)"},
      {"HKCR { A = 'q' 1 }",
       "t.rgs:1:12: expected a type letter (S, M, D or B), found 'q' (0x80020009)"},
      {"HKCR { 'A\\B' }",
       "t.rgs:1:8: expected a key name without a backslash, found 'A\\B' (a key entry names one "
       "key; nest a block for each key of a path) (0x80020009)"},
      {"HKCR { ForceRemove X\\Y }",
       "t.rgs:1:20: expected a key name without a backslash, found 'X\\Y' (a key entry names one "
       "key; nest a block for each key of a path) (0x80020009)"},
      {"HKCR { val v s 1 }",
       "t.rgs:1:14: expected '=' after the value name, found 's' (0x80020009)"},
      {"HKCR { val",
       "t.rgs:1:11: expected a value name after Val, found end of script; the block opened at 1:6 "
       "(0x80020009)"},
      {"HKCR { val v = s x { B } }",
       "t.rgs:1:20: expected another entry or '}', found '{': a Delete or value entry has no key "
       "for a block (0x80020009)"},
      {"HKCR { Delete Val v = s x }", "t.rgs:1:15: expected a key name, found 'Val' (0x80020009)"},
      {"HKCR {\n  NoRemove H { '' = s 'd' { Kid } }\n}",
       "t.rgs:2:16: expected a key name, found '' (an empty name stands for no key of its own) "
       "(0x80020009)"},
      {"HKCR { ForceRemove '' }",
       "t.rgs:1:20: expected a key name, found '' (an empty name stands for no key of its own) "
       "(0x80020009)"},
      // Value texts.
      {"HKCR {\r\n\tA = b abc\r\n}",
       "t.rgs:2:8: expected an even number of hexadecimal digits in the B text, found 'abc' (3 "
       "characters) (0x80004005)"},
      {"HKCR { A = d x }",
       "t.rgs:1:14: expected an unsigned 32-bit number for the D value, found 'x' (0x80020005)"},
      {"HKCR { A = d 99999999999 }",
       "t.rgs:1:14: expected an unsigned 32-bit number for the D value, found '99999999999' "
       "(0x8002000A)"},
      // Replacements: columns count in the text as written.
      {"HKCR { %NOPE% }",
       "t.rgs:1:8: unknown replacement %NOPE% (give its value with --set NOPE=VALUE) (0x80020009)"},
      {"HKCR { A = s 50% }",
       "t.rgs:1:16: expected '%' closing the replacement, found end of script (write %% for a "
       "percent sign) (0x80020009)"},
      {"HKCR { %ABCDEFGHIJKLMNOPQRSTUVWXYZ012345% }",
       "t.rgs:1:8: replacement name 'ABCDEFGHIJKLMNOPQRSTUVWXYZ012345' is longer than 31 "
       "characters (0x80004005)"},
      {"HKCR { A = s '%MODULE%' B = q 1 }",
       "t.rgs:1:29: expected a type letter (S, M, D or B), found 'q' (0x80020009)"},
      {"HKCR { A = s '100%%' B = q 1 }",
       "t.rgs:1:26: expected a type letter (S, M, D or B), found 'q' (0x80020009)"},
      {"HKCR { %MODULE% }",  // the stand-in path has a blank: its first word is the name
       "t.rgs:1:8: expected a key name without a backslash, found 'C:\\Program' (a key entry "
       "names one key; nest a block for each key of a path) (0x80020009)"},
  };
  // The failure message shows just the first 60 characters of the script, because two of the cases
  // are thousands of characters long.
  for (const Case& c : cases) EXPECT_EQ(CheckLine(c.script), c.line) << c.script.substr(0, 60);
  // Nearly every case above ends in an error, so this also shows that a check which stops halfway
  // removes the scratch keys it made under this process's id.
  EXPECT_FALSE(HasScratchKeysOf(GetCurrentProcessId()));
}

// check's verdicts and the NUL-byte warning count lines with the same
// counter: LF, CR LF and a lone CR each end one line.
TEST(RegscriptCheck, LinesEndAtLfCrLfOrALoneCr) {
  // The line and column expected for the last character of text.
  struct Case {
    std::wstring text;
    int line;
    int column;
  };
  const Case cases[] = {
      {L"ab\nc", 2, 1},         {L"ab\r\nc", 2, 1}, {L"ab\rc", 2, 1},
      {L"a\r\r\nb\n\rc", 5, 1}, {L"\tab c", 1, 5},
  };
  for (const Case& c : cases) {
    // The offset is that of the last character, so no text in the table may be empty: size() - 1
    // would wrap round.
    const TextPosition position = FindTextPosition(c.text, c.text.size() - 1);
    EXPECT_EQ(position.line, c.line) << Narrow(c.text);
    EXPECT_EQ(position.column, c.column) << Narrow(c.text);
  }
  EXPECT_EQ(CheckLine("HKCR {\r  A = q 1 }"),
            "t.rgs:2:7: expected a type letter (S, M, D or B), found 'q' (0x80020009)");
}

TEST(RegscriptCheck, CleanScriptsAndTheReplacementsGiven) {
  // The default path contains a blank, so it has to stand inside apostrophes to be read as one
  // value text. Without them its first word would end the value and the rest would be read as
  // further entries.
  EXPECT_EQ(CheckLine("HKCR { A = s '%MODULE%' { val v = d 5 } }\r\nHKLM { B }\r\n"), "t.rgs: OK");
  // --set comes before the stand-ins; a value with a blank becomes one key name.
  EXPECT_EQ(CheckLine("HKCR { %MODULE% }", {{L"Module", L"'a b'"}}), "t.rgs: OK");
  // A replacement can supply a key name as well as a value text. Here the entry reads as Key = s
  // x.
  EXPECT_EQ(CheckLine("HKCR { %MINE% = s x }", {{L"MINE", L"Key"}}), "t.rgs: OK");
  // Nothing but what check gives is known.
  EXPECT_EQ(CheckLine("HKCR { A = s '%Module_Raw%' B = s '%appid%' }"), "t.rgs: OK");
}

// The syntax of these scripts is correct. They fail when the key is created, as 300 characters are
// more than a key name may have, so this covers the verdict's other form, which names a registry
// call and a key.
TEST(RegscriptCheck, RegistryFailuresNameTheKey) {
  const std::string line = CheckLine("HKCR {\n  " + std::string(300, 'x') + "\n}");
  // The 41 characters are the place (11), "cannot create key " (18), the apostrophe, "HKCR\" (5)
  // and the first six x. The comparison stops there because the message shortens a long path, as
  // the dots looked for next show.
  EXPECT_EQ(line.substr(0, 41), "t.rgs:2:3: cannot create key 'HKCR\\xxxxxx");
  EXPECT_NE(line.find("...': " + Narrow(SystemMessageText(E_INVALIDARG)) + " (0x80070057)"),
            std::string::npos)
      << line;
  // The key is named by its path from the root, as the script writes the root.
  const std::string nested = CheckLine("hkcr { A { B {\n  " + std::string(300, 'x') + " } } }");
  // Searching backwards from position 0 can match at the start of the string alone, so this tests
  // for a prefix. The lower-case hkcr must come back as written, with both enclosing keys A and B
  // in the path.
  EXPECT_EQ(nested.rfind("t.rgs:2:3: cannot create key 'hkcr\\A\\B\\xxx", 0), 0u) << nested;
  // An HRESULT in parentheses is 12 characters long, so this checks that the code ends the line.
  EXPECT_EQ(line.substr(line.size() - 12), "(0x80070057)");
}

// An empty file gives an error with no line or column, and FormatVerdict then leaves the place
// out: the reason follows the file name directly.
TEST(RegscriptCheck, TextThatCannotBeHadHasNoPlace) {
  // As a resource of 0 bytes, an empty file fails in the conversion.
  const ScriptVerdict empty = ApplyScriptFile("", {}, true);
  // The HRESULT is the one for ERROR_INVALID_PARAMETER, printed below as 0x80070057.
  EXPECT_EQ(empty.result, HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(empty.IsLocated());
  EXPECT_EQ(Narrow(FormatVerdict(L"e.rgs", empty)),
            "e.rgs: the text cannot be converted from the ANSI code page (the file is empty) "
            "(0x80070057)");
}

// Covers both effects of the conversion: the key name that reaches the registry, and the columns
// counted in a later error.
TEST(RegscriptCheck, TextIsReadInTheAnsiCodePage) {
  // A byte above 0x7F becomes the character the ANSI code page gives it, and
  // counts as one column.
  const std::string name = "\xE9t\xE9";
  // The expected name is worked out with the system's own conversion, so the test does not depend
  // on which ANSI code page the machine uses.
  wchar_t converted[8] = {};
  // Three bytes have to give three characters, or the column expected at the end would not hold.
  // The rest of the buffer stays zero and ends the string for the comparison with the key name.
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, name.data(), 3, converted, 8), 3);
  // While this object lives, registry work on the root keys lands in its scratch keys. It must
  // exist before the script is applied, and At(0), the one for HKCR, is read afterwards.
  CRedirectedRegistry scratch;
  ASSERT_EQ(scratch.Create(), S_OK);
  // The last argument chooses the direction: true registers, false unregisters.
  EXPECT_EQ(ApplyScriptFile("HKCR { '" + name + "' = s x }", {}, true).result, S_OK);
  const RegistryNode tree = ReadRegistryTree(scratch.At(0).scratch.get());
  ASSERT_EQ(tree.children.size(), 1u);
  EXPECT_EQ(tree.children[0].name, std::wstring(converted));
  // The quoted name fills columns 8 to 12 with its apostrophes, so the faulty type letter z is in
  // column 16. A character counted as two columns would move it.
  const ScriptVerdict verdict = ApplyScriptFile("HKCR { '" + name + "' = z 1 }", {}, true);
  EXPECT_EQ(verdict.line, 1);
  EXPECT_EQ(verdict.column, 16);
}

// Unregistering checks the whole script first, as check does, value texts
// included: the same verdict on a malformed script, and nothing deleted.
TEST(RegscriptUnregister, MalformedScriptsGetCheckVerdictAndDeleteNothing) {
  // As in the check test, the root block and 512 inner ones make 513 levels, one too many.
  std::string deep = "HKCR {";
  for (int i = 0; i < 512; ++i) deep += " K {";
  // In each script a well-formed part stands before the fault and names keys that the registry
  // seeded below holds. An engine that deleted while it was still reading would have removed A,
  // for one, by the time it met the error.
  const std::string scripts[] = {
      "HKCR {\n  A\n  val x = s 1 { Y }\n}",
      "HKCR {\n  A\n  Delete D { Y }\n}",
      "HKCR {\n  A\n  B\n  ForceRemove\n}",
      "HKCR {\n  A\n  B\n}\nHKXX {\n  C\n}",
      "HKCR {\n  A\n  B\n}\nHKCR {\n  C {\n",
      "HKCR { A { 'x\\y' = s 1 } }",
      "HKCR { A { 'x } }",
      "HKCR { A { '' } }",
      deep,
      // Faults of value texts, in the last block.
      "HKCR {\n  A\n}\nHKCR {\n  B {\n    val zz = q 1\n  }\n}",
      "HKCR {\n  A\n}\nHKCR {\n  B = d 'notanumber'\n}",
      "HKCR {\n  A\n}\nHKCR {\n  B = b 'xyz'\n}",
      "HKCR {\n  A\n}\nHKCR {\n  K\n  B = d 99999999999999999999\n}",
  };
  for (const std::string& script : scripts) {
    // CheckLine adds the default replacements and the run below passes none. The two verdicts can
    // still be compared because none of these scripts contains a percent sign.
    const std::string checked = CheckLine(script);
    CRedirectedRegistry scratch;
    ASSERT_EQ(scratch.Create(), S_OK);
    // Holds the keys the scripts name. D has a subkey Y, so the Delete entry would have a real
    // tree to take away.
    SeedRegistryTree(scratch.At(0).scratch.get(), {"A", "B", "C", "D\\Y", "K"});
    const std::string before = DescribeRegistryTree(scratch.At(0).scratch.get());
    EXPECT_EQ(Narrow(FormatVerdict(L"t.rgs", ApplyScriptFile(script, {}, false))), checked)
        << script.substr(0, 60);
    // Compares the whole tree with the picture taken before the run, so a single missing key or
    // value shows.
    EXPECT_EQ(DescribeRegistryTree(scratch.At(0).scratch.get()), before) << script.substr(0, 60);
  }
}

// A registry call that fails while unregistering is told at the entry it
// belongs to, and as the call it was.
TEST(RegscriptUnregister, RegistryFailuresNameTheEntry) {
  // sddl is a security descriptor in string form that LimitedKey puts on the key Locked for the
  // length of one run.
  struct Case {
    const char* sddl;  // for the key Locked
    std::string script;
    std::string line;  // up to the system's message
  };
  // The first descriptor denies everyone full access, so Locked cannot be opened at all. A and
  // Other do not exist and are passed over, and the error must point at Locked in 7:4, not at the
  // brace after it. The second grants reading alone: Inner is left alone by its NoRemove, and the
  // failure belongs to the value v in 4:9, whose deletion needs more than read access.
  const Case cases[] = {
      {"D:(D;;KA;;;WD)",
       "HKCR {\n  A\n  {\n    B\n  }\n  NoRemove Other\n   Locked\n  {\n    Inner\n  }\n"
       "  After\n}\n",
       "t.rgs:7:4: cannot open key 'HKCR\\Locked'"},
      {"D:(A;;KR;;;WD)",
       "HKCR {\n  NoRemove Locked {\n    NoRemove Inner\n    val v = s x\n  }\n}\n",
       "t.rgs:4:9: cannot open key 'HKCR\\Locked'"},
  };
  for (const Case& c : cases) {
    CRedirectedRegistry scratch;
    ASSERT_EQ(scratch.Create(), S_OK);
    SeedRegistryTree(scratch.At(0).scratch.get(), {"Locked\\Inner|v=S:1", "Locked|v=S:x", "After"});
    std::string line;
    {
      // The inner scope ends the restriction before the scratch registry is taken down at the end
      // of the loop body. The verdict is turned into text inside it and kept in line for the
      // checks below.
      LimitedKey locked(scratch.At(0).scratch.get(), L"Locked", Widen(c.sddl).c_str());
      line = Narrow(FormatVerdict(L"t.rgs", ApplyScriptFile(c.script, {}, false)));
    }
    // The system's message follows this prefix and is worded by the system, so the test compares
    // the part before it and then looks for the access-denied code.
    EXPECT_EQ(line.substr(0, std::string(c.line).size()), c.line) << line;
    EXPECT_NE(line.find("(0x80070005)"), std::string::npos) << line;
  }
}

// A ForceRemove or Delete that cannot remove its whole tree (a key in it
// refuses deletion) fails its entry, names that key, and the root block gives
// back everything it removed and made.
TEST(RegscriptRegister, TreeThatCannotBeRemovedWholeFailsAndComesBack) {
  // The place expected is that of the entry's key name, while the key named in the message is the
  // one deeper down that refused.
  struct Case {
    std::string script;
    std::string line;  // up to the system's message
  };
  // New stands before the failing entry in both scripts, so the rollback has to take back a key
  // just made as well as restore the ones deleted. X is in column 15 after "  ForceRemove " and in
  // column 10 after "  Delete ".
  const Case cases[] = {
      {"HKCR {\n  New\n  ForceRemove X\n  {\n    val u = s changed\n  }\n}\n",
       "t.rgs:3:15: cannot delete key 'HKCR\\X\\Locked'"},
      {"HKCR {\n  New\n  Delete X\n}\n", "t.rgs:3:10: cannot delete key 'HKCR\\X\\Locked'"},
  };
  for (const Case& c : cases) {
    CRedirectedRegistry scratch;
    ASSERT_EQ(scratch.Create(), S_OK);
    // The handle belongs to scratch, so root is good for this pass of the loop and is not closed
    // here.
    const HKEY root = scratch.At(0).scratch.get();
    // The deletion takes A before it reaches Locked, whose security denies
    // every access (Wine enforces a DACL on opening a key, not on deleting one).
    SeedRegistryTree(root, {"X|u=S:3", "X\\A\\Deep|v=S:1", "X\\Locked\\Inner|w=S:2", "X\\Z"});
    // The picture is taken before Locked is restricted and compared after the restriction has
    // ended, because reading the tree means opening Locked.
    const std::string before = DescribeRegistryTree(root);
    ScriptVerdict verdict;
    {
      LimitedKey locked(root, L"X\\Locked", L"D:(D;;KA;;;WD)");
      verdict = ApplyScriptFile(c.script, {}, true);
    }
    const std::string line = Narrow(FormatVerdict(L"t.rgs", verdict));
    EXPECT_EQ(verdict.result, E_ACCESSDENIED) << line;
    EXPECT_EQ(line.substr(0, c.line.size()), c.line) << line;
    EXPECT_EQ(DescribeRegistryTree(root), before) << c.script;
  }
  // No tree is no failure: a missing key, or a name too long for any key.
  CRedirectedRegistry scratch;
  // A second scratch registry, left empty, so neither entry below finds anything to delete.
  ASSERT_EQ(scratch.Create(), S_OK);
  // The same 300-character name that fails when a key is to be created is fine for Delete: no key
  // can have that name, so there is nothing to remove and the script succeeds.
  const std::string script = "HKCR { ForceRemove Missing Delete '" + std::string(300, 'k') + "' }";
  EXPECT_EQ(Narrow(FormatVerdict(L"t.rgs", ApplyScriptFile(script, {}, true))), "t.rgs: OK");
}

// Runs one script over six root blocks and looks into the scratch key of each root. The block
// around scratch ends its life before the last checks, which look at the real registry again.
TEST(RegscriptScratch, EveryRootLeadsIntoTheScratchAndNothingStays) {
  {
    CRedirectedRegistry scratch;
    ASSERT_EQ(scratch.Create(), S_OK);
    const std::string script =
        "HKCR { A } HKCU { B } HKLM { C } HKU { D } HKCC { E } HKEY_CLASSES_ROOT { F }";
    ASSERT_EQ(ApplyScriptFile(script, {}, true).result, S_OK);
    // One entry per root, in the order HKCR, HKCU, HKLM, HKU, HKPD, HKDD, HKCC. The fifth and
    // sixth are empty because the script has no block for them. The first holds A and F, as
    // HKEY_CLASSES_ROOT is the long name of the same root. The array needs as many entries as
    // kRootCount, which bounds the loop.
    const wchar_t* expected[] = {L"A F", L"B", L"C", L"D", L"", L"", L"E"};
    for (size_t index = 0; index < CRedirectedRegistry::kRootCount; ++index) {
      std::wstring names;
      for (const RegistryNode& child : ReadRegistryTree(scratch.At(index).scratch.get()).children) {
        // The child names are joined with blanks, so a root that received a stray key fails too,
        // not just one that lacks its own.
        names += (names.empty() ? L"" : L" ") + child.name;
      }
      EXPECT_EQ(names, expected[index]) << index;
    }
  }
  // Has to stand outside the block above: until scratch is destroyed its keys are there by design.
  EXPECT_FALSE(HasScratchKeysOf(GetCurrentProcessId()));
  // The real roots are back.
  EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, L"B"));
  // The scratch HKCU held B and nothing else, so finding Software shows that HKEY_CURRENT_USER
  // leads to the real key again. The missing B alone would not tell it from an empty scratch key.
  EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, L"Software"));
}

// Registers a script and prints the tree it leaves. The output is the registry's content put back
// into script words, not the script repeated: NoRemove is gone, as the registry does not store it.
TEST(RegscriptShow, TreesUseTheWordsOfTheLanguage) {
  CRedirectedRegistry scratch;
  ASSERT_EQ(scratch.Create(), S_OK);
  // The entries are out of order on purpose. Printed, the values come before the subkeys and are
  // sorted by name, hexadecimal digits are in lower case, and the list loses its trailing \0.
  // Names with blanks and names such as Delete that are words of the language are quoted, since
  // they would be misread otherwise. 4294967295 is the largest 32-bit number and must not turn
  // negative.
  const std::string script =
      "HKCR {\n"
      "  'Two Words' = s 'it''s' {\n"
      "    val Number = d 4294967295\n"
      "    val Bytes = b 0aFf\n"
      "    val Empty = b ''\n"
      "    val List = m 'a\\0b\\0'\n"
      "    val 'with blank' = s ''\n"
      "    NoRemove Delete { NoRemove NoRemove }\n"
      "  }\n"
      "  val '' = s root\n"
      "}\n";
  ASSERT_EQ(ApplyScriptFile(script, {}, true).result, S_OK);
  EXPECT_EQ(Narrow(PrintRegistryTree(L"HKCR", ReadRegistryTree(scratch.At(0).scratch.get()))),
            "HKCR\n"
            "  val '' = s 'root'\n"
            "  'Two Words' = s 'it''s'\n"
            "    val Bytes = b 0aff\n"
            "    val Empty = b ''\n"
            "    val List = m 'a\\0b'\n"
            "    val Number = d 4294967295\n"
            "    val 'with blank' = s ''\n"
            "    'Delete'\n"
            "      'NoRemove'\n");
}

// Builds two trees by hand, without a registry. RemovedPart gives what before has and after lacks,
// and marks a key that still exists as NoRemove. The default value 'd' is in both trees and so is
// not printed.
TEST(RegscriptShow, RemovedPartKeepsWhatStays) {
  RegistryNode before;
  RegistryNode kept;
  kept.name = L"Kept";
  // The data are raw registry bytes: 'd', 0, 0, 0 is one UTF-16 character and its terminator, and
  // 1, 0, 0, 0 is the number 1 with its low byte first.
  kept.values = {{L"", REG_SZ, {'d', 0, 0, 0}}, {L"v", REG_DWORD, {1, 0, 0, 0}}};
  RegistryNode gone;
  gone.name = L"Gone";
  gone.values = {{L"", REG_SZ, {'g', 0, 0, 0}}};
  // kept must be complete before it is put into the two trees, because each of them takes a copy.
  kept.children = {gone};
  before.children = {kept};
  RegistryNode after;
  after.children = {kept};
  // Takes away v, the last value, and then the subkey Gone, in after alone; before keeps both.
  after.children[0].values.pop_back();
  after.children[0].children.clear();
  EXPECT_EQ(Narrow(PrintRegistryTree(L"HKCU", RemovedPart(before, after))),
            "HKCU\n"
            "  NoRemove Kept\n"
            "    val v = d 1\n"
            "    Gone = s 'g'\n");
  // Nothing is removed between a tree and itself, and the result then counts as empty although the
  // key Kept is in both.
  EXPECT_TRUE(RemovedPart(before, before).IsEmpty());
}

// Covers an absent or unknown command, options that are unknown or belong to another command,
// malformed --set arguments and a wrong number of files or help topics. RunRegscript must stop at
// the command line, with the usage exit code and nothing on the output stream.
TEST(RegscriptOptions, RefusesBadCommandLinesWithAMessage) {
  // A replacement name may have 31 characters, so 32 N are one too many. It cannot contain a
  // percent sign either, since in a script that sign would end the name. --unregister belongs to
  // show and is refused for check.
  const std::vector<std::vector<std::wstring>> refused = {
      {},
      {L"frob"},
      {L"--bogus"},
      {L"check"},
      {L"check", L"--bogus", L"a.rgs"},
      {L"check", L"--unregister", L"a.rgs"},
      {L"check", L"a.rgs", L"--set"},
      {L"check", L"--set", L"NOEQUALS", L"a.rgs"},
      {L"check", L"--set", L"=value", L"a.rgs"},
      {L"check", L"--set", L"A%B=1", L"a.rgs"},
      {L"check", L"--set", std::wstring(32, L'N') + L"=1", L"a.rgs"},
      {L"check", L""},
      {L"show", L"a.rgs", L"b.rgs"},
      {L"register"},
      {L"unregister", L"a.rgs", L"b.rgs"},
      {L"help", L"frob"},
      {L"help", L"check", L"show"},
  };
  for (const auto& arguments : refused) {
    CapturedOutput output;
    EXPECT_EQ(RunRegscript(arguments, output), kExitUsage) << arguments.size();
    // "regscript: " is 11 characters long.
    EXPECT_EQ(output.err.substr(0, 11), L"regscript: ");
    EXPECT_NE(output.err.find(L"--help'"), std::wstring::npos) << Narrow(output.err);
    EXPECT_TRUE(output.out.empty());
  }
}

// Parses three command lines into the same options object, which shows as well that a parse starts
// afresh and keeps nothing of the one before.
TEST(RegscriptOptions, ReadsEveryOption) {
  RegscriptOptions options;
  std::wstring error;
  // An argument of --set is split at its first equals sign: A=1=2 gives A the value 1=2, and B=
  // gives B an empty value. After -- nothing is read as an option, so --file.rgs is a file name.
  ASSERT_TRUE(ParseRegscriptOptions(
      {L"show", L"--set", L"A=1=2", L"--unregister", L"--set", L"B=", L"--", L"--file.rgs"},
      options, error));
  EXPECT_EQ(options.command, RegscriptCommand::Show);
  EXPECT_TRUE(options.isUnregister);
  ASSERT_EQ(options.replacements.size(), 2u);
  EXPECT_EQ(options.replacements[0].first, L"A");
  EXPECT_EQ(options.replacements[0].second, L"1=2");
  EXPECT_EQ(options.replacements[1].second, L"");
  EXPECT_EQ(options.files, std::vector<std::wstring>{L"--file.rgs"});
  // Three files and not four: the one from the parse above is gone. A single hyphen counts as a
  // file here, not as an option.
  ASSERT_TRUE(ParseRegscriptOptions({L"check", L"a.rgs", L"-", L"b.rgs"}, options, error));
  EXPECT_EQ(options.files.size(), 3u);
  // --help wins even after a complete command line. The command becomes Help, and the one it was
  // asked for moves to helpTopic.
  ASSERT_TRUE(ParseRegscriptOptions({L"register", L"x.rgs", L"--help"}, options, error));
  EXPECT_EQ(options.command, RegscriptCommand::Help);
  EXPECT_EQ(options.helpTopic, RegscriptCommand::Register);
}

TEST(RegscriptOptions, HelpOfEachCommand) {
  // The last case has an unknown option behind --help. Help is still given, so reading stops
  // mattering once help is asked for.
  const struct {
    std::vector<std::wstring> arguments;
    const wchar_t* start;
  } cases[] = {
      {{L"--help"}, L"usage: regscript COMMAND"},
      {{L"help"}, L"usage: regscript COMMAND"},
      {{L"help", L"check"}, L"usage: regscript check "},
      {{L"check", L"--help"}, L"usage: regscript check "},
      {{L"show", L"-h"}, L"usage: regscript show "},
      {{L"register", L"--help"}, L"usage: regscript register "},
      {{L"unregister", L"--help", L"--bogus"}, L"usage: regscript unregister "},
  };
  for (const auto& c : cases) {
    CapturedOutput output;
    EXPECT_EQ(RunRegscript(c.arguments, output), 0);
    // Compares as many characters as the expected start has; the rest of the help text is free to
    // change.
    EXPECT_EQ(output.out.substr(0, wcslen(c.start)), c.start);
    EXPECT_TRUE(output.err.empty());
  }
  // check's help names its stand-in values.
  const std::wstring help = RegscriptUsage(RegscriptCommand::Check);
  // Ties the help text to the list the check really uses: a default that is added or changed there
  // without the help being updated fails here.
  for (const auto& pair : CheckDefaultReplacements()) {
    EXPECT_NE(help.find(pair.first), std::wstring::npos);
    EXPECT_NE(help.find(pair.second), std::wstring::npos);
  }
}

TEST(RegscriptFiles, UnreadableFilesGiveTheirHresult) {
  ScratchFolder folder;
  // Starts with some content, so that the check for an empty string shows ReadScriptFile clearing
  // it when the file cannot be opened.
  std::string bytes = "x";
  EXPECT_EQ(ReadScriptFile(folder.path() + L"\\missing.rgs", bytes),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(bytes.empty());
  // A folder in place of a file has to fail as well; which code it gives is left open.
  EXPECT_TRUE(FAILED(ReadScriptFile(folder.path(), bytes)));
  const std::wstring path = folder.path() + L"\\s.rgs";
  // The unnamed stream is closed at the end of this statement, so the bytes are in the file before
  // it is read. Binary mode keeps CR LF as it is. The explicit length carries the text past its
  // inner NUL: 9 characters and the literal's own terminator make 10 bytes.
  std::ofstream(path.c_str(), std::ios::binary) << std::string("HKCR\r\n{\0}", 10);
  ASSERT_EQ(ReadScriptFile(path, bytes), S_OK);
  EXPECT_EQ(bytes, std::string("HKCR\r\n{\0}", 10));
}

}  // namespace
